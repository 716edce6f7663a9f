// New sessions and reasoning effort through the app's own bridge to a Codex owner (`codex app-server` at the
// control socket of a private CODEX_HOME, with a mock model on 127.0.0.1): one submit makes one session, a
// re-sent request after a time-out makes no second one, and an effort change refuses to overwrite a change
// made underneath it.

#include "NewChatFixture.h"
#include "codex/CodexBridgeRunner.h"
#include "l10n/Localization.h"
#include "newchat/ReasoningSettings.h"
#include "platform/DataFolder.h"
#include "platform/codex/CodexCliLocator.h"
#include "tools/marlune-codex/CodexFixture.h"
#include "tools/marlune-codex/MockModelServer.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <memory>

using namespace codexfixture;

class TestNewChatRealBridge : public QObject {
    Q_OBJECT
    QString m_codex;
    QString m_home;
    QList<FixtureThread> m_threads;
    std::unique_ptr<MockModelServer> m_model;
    std::unique_ptr<ChildProcess> m_owner;

    // Sessions whose name is text, as the bridge lists them.
    int sessionsNamed(const QString& text) {
        int count = 0;
        const BridgeRun listing = runBridge({}, {}, m_home, m_codex);
        for (const QJsonValue& t : listing.object().value(QStringLiteral("threads")).toArray())
            count += t.toObject().value(QStringLiteral("name")).toString() == text ? 1 : 0;
        return count;
    }

    // A store whose draft for no project has the options Codex offers and text.
    static void prepare(ChatBrowserState& state, const QString& text) {
        QCoro::waitFor(state.load(QString()));
        QVERIFY2(state.options().contains(QString()), qPrintable(state.errorText(QString())));
        state.edit(QString(), [&text](NewChatRequest& r) { r.text = text; });
        const NewChatRequest request = state.drafts().value(QString()).request;
        QVERIFY(!request.model.isEmpty() && !request.effort.isEmpty());
    }

private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        m_codex = codexBinary();
        if (m_codex.isEmpty())
            QSKIP("the pinned Codex CLI is not installed (scripts/bootstrap installs it)");
        QVERIFY(QFileInfo(appBridge()).isFile());
        QVERIFY(ensureDataFolder().ok());
        Setting::codexCLIPath.set(m_codex);
        m_model = std::make_unique<MockModelServer>();
        const QString work = testsupport::testRoot() + QStringLiteral("/work");
        QVERIFY(QDir().mkpath(work));
        m_threads = standardThreads(2);
        for (FixtureThread& thread : m_threads) {
            thread.cwd = work;
            thread.provider = QStringLiteral("mock");
        }
        m_home = testsupport::testRoot() + QStringLiteral("/codex");
        writeCodexHome(m_home, m_threads, mockModelConfig(m_model->port()));
        m_owner = startOwner(m_codex, m_home);
        QVERIFY(m_owner);
        qputenv("CODEX_HOME", QFile::encodeName(m_home));
    }

    void cleanupTestCase() {
        if (m_owner)
            m_owner->end();
        m_model.reset();
    }

    void oneSubmitCreatesOneSession() {
        newchatfixture::Store store;
        ChatBrowserState& state =
            *(store.state = std::make_unique<ChatBrowserState>(*store.defaults, CodexBridge{}, store.launcher,
                                                               [&store] { ++store.sessionRefreshes; }));
        const QString text = QStringLiteral("Start a session about the tokenizer.");
        prepare(state, text);
        const std::optional<CodexTask> task = QCoro::waitFor(state.submit(QString()));
        QVERIFY2(task, qPrintable(state.errorText(QString())));
        QCOMPARE(state.receipts().value(QString()).state, QStringLiteral("confirmed"));
        QCOMPARE(task->name, text);
        QVERIFY(QFileInfo(task->cwd).isDir());
        QVERIFY(store.launcher.ensured >= 1 && store.launcher.opened.isEmpty());
        QVERIFY(state.drafts().value(QString()).request.text.isEmpty());
        QVERIFY(waitUntil([&] { return m_model->requestsFor(text) >= 1; }, 20000));
        QCOMPARE(sessionsNamed(text), 1);
        QCOMPARE(m_model->requestsFor(text), 1);
    }

    // The first "--create-new" makes the session, then its run hangs past the time-out; the pending request,
    // sent again, finds that session: no second one, and the first message goes out once.
    void resentRequestAfterATimeOutCreatesNoSecondSession() {
        const QString hang = testsupport::testRoot() + QStringLiteral("/hang");
        const QString firstReceipt = testsupport::testRoot() + QStringLiteral("/first-receipt.json");
        const QString wrapper = testsupport::testRoot() + QStringLiteral("/bridge-wrapper");
        const QString real = appBridge();
        testsupport::writeAll(wrapper, QStringLiteral("#!/bin/sh\n"
                                                      "if [ \"$1\" = --create-new ] && [ -e '%1' ]; then\n"
                                                      "  '%2' \"$@\" --codex '%3' | tee '%4'\n"
                                                      "  exec sleep 120\n"
                                                      "fi\n"
                                                      "exec '%2' \"$@\" --codex '%3'\n")
                                           .arg(hang, real, m_codex, firstReceipt)
                                           .toUtf8());
        QVERIFY(QFile::setPermissions(wrapper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        testsupport::writeAll(hang, "hang");
        CodexBridge bridge{wrapper};
        bridge.timings.createNew = std::chrono::seconds(20);
        bridge.timings.grace = std::chrono::milliseconds(500);

        newchatfixture::Store store;
        ChatBrowserState& state =
            *(store.state = std::make_unique<ChatBrowserState>(*store.defaults, bridge, store.launcher));
        const QString text = QStringLiteral("Look at the parser once.");
        prepare(state, text);
        QVERIFY(!QCoro::waitFor(state.submit(QString())));
        QCOMPARE(state.errorText(QString()),
                 QStringLiteral("操作结果暂未确认，草稿和请求已保留。再次点击会先核对同一次创建。"));
        const std::optional<NewChatRequest> pending = state.drafts().value(QString()).pending;
        QVERIFY(pending);
        // The hung run made the session before it was ended: its receipt, which the store never saw.
        const QJsonObject made = QJsonDocument::fromJson(testsupport::readAll(firstReceipt)).object();
        QCOMPARE(made.value(QStringLiteral("requestId")).toString(), pending->requestId);
        QCOMPARE(made.value(QStringLiteral("state")).toString(), QStringLiteral("created"));

        QVERIFY(QFile::remove(hang));
        const std::optional<CodexTask> task = QCoro::waitFor(state.submit(QString()));
        QVERIFY2(task, qPrintable(state.errorText(QString())));
        QCOMPARE(state.receipts().value(QString()).requestId, pending->requestId);
        QCOMPARE(task->id, made.value(QStringLiteral("threadId")).toString());
        QVERIFY(waitUntil([&] { return m_model->requestsFor(text) >= 1; }, 20000));
        QCOMPARE(sessionsNamed(text), 1);
        QCOMPARE(m_model->requestsFor(text), 1);
    }

    // A change made underneath the settings last read is not overwritten: the update fails and a new read
    // shows what the thread runs with.
    void effortChangeRefusedWhenChangedUnderneath() {
        const QString thread = m_threads.at(1).id;
        const CodexResult<ReasoningSettings> read =
            QCoro::waitFor(ReasoningSettings::read(CodexBridge{}, thread, std::nullopt));
        QVERIFY2(read, qPrintable(read.ok() ? QString() : read.error().description));
        QVERIFY(read->supportedEfforts.contains(QStringLiteral("low")) &&
                read->supportedEfforts.contains(QStringLiteral("medium")));
        const QString underneath = read->effectiveReasoningEffort == QStringLiteral("low")
                                       ? QStringLiteral("medium")
                                       : QStringLiteral("low");
        const CodexResult<ReasoningSettings> changed =
            QCoro::waitFor(ReasoningSettings::update(CodexBridge{}, *read, underneath));
        QVERIFY(changed);
        QCOMPARE(changed->effectiveReasoningEffort, std::optional<QString>(underneath));

        // The old reading's expected effort no longer matches: refused, nothing changed.
        const QString wanted = QStringLiteral("high");
        QVERIFY(read->supportedEfforts.contains(wanted));
        const CodexResult<ReasoningSettings> refused =
            QCoro::waitFor(ReasoningSettings::update(CodexBridge{}, *read, wanted));
        QVERIFY(!refused);
        QCOMPARE(refused.error().kind, CodexError::Kind::FileReadCorruptFile);
        const CodexResult<ReasoningSettings> after =
            QCoro::waitFor(ReasoningSettings::read(CodexBridge{}, thread, *changed));
        QCOMPARE(after->effectiveReasoningEffort, std::optional<QString>(underneath));
        // With the fresh reading the change goes through.
        QCOMPARE(QCoro::waitFor(ReasoningSettings::update(CodexBridge{}, *after, wanted))
                     ->effectiveReasoningEffort,
                 std::optional<QString>(wanted));
    }
};

QTEST_GUILESS_MAIN(TestNewChatRealBridge)
#include "test_newchat_real_bridge.moc"
