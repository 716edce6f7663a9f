// The new-session composer on the offscreen platform, over a store run by the fake bridge: the primary
// button's rule, the edits it routes into the store, the recovery row with its confirmation, and renders of
// the form in light and dark.

#include "NewChatFixture.h"
#include "l10n/Localization.h"
#include "newchat/CodexNewChatComposer.h"
#include "ui/MarluneAppearance.h"
#include "ui/SettingsViews.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCoroTask>
#include <QDir>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace newchatfixture;

namespace {

QString renders() {
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
    QDir().mkpath(folder);
    return folder;
}

// The combo entry standing for value, chosen as the user would.
bool pick(QComboBox* picker, const QString& value) {
    const int index = picker->findData(value);
    if (index < 0)
        return false;
    picker->setCurrentIndex(index);
    emit picker->activated(index);
    return true;
}

QStringList entries(const QComboBox* picker) {
    QStringList out;
    for (int i = 0; i < picker->count(); ++i)
        out << picker->itemText(i);
    return out;
}

QPushButton* dialogButton(QMessageBox* dialog, const QString& text) {
    for (QAbstractButton* button : dialog->buttons()) {
        if (button->text() == text)
            return qobject_cast<QPushButton*>(button);
    }
    return nullptr;
}

} // namespace

class TestNewChatComposer : public QObject {
    Q_OBJECT

    static QString gate() { return testsupport::testRoot() + QStringLiteral("/gate"); }

    struct Host {
        int backs = 0;
        int closes = 0;
        QList<CodexTask> completed;
        ComposerPageArguments page(const QString& projectID) {
            return {projectID, [this] { ++backs; }, [this] { ++closes; },
                    [this](const CodexTask& task) { completed.append(task); }};
        }
    };

private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        MarluneAppearance::apply(QStringLiteral("light"));
    }
    void cleanup() { QFile::remove(gate()); }

    void primaryButton_data() {
        QTest::addColumn<bool>("options");
        QTest::addColumn<QString>("state"); // "editable", "pending" or "submitting"
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("effort");
        QTest::addColumn<bool>("worktree");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("ready") << true << "editable"
                               << "修复"
                               << "gpt-a"
                               << "medium" << false << "" << true;
        QTest::newRow("blank text") << true << "editable"
                                    << " \n "
                                    << "gpt-a"
                                    << "medium" << false << "" << false;
        QTest::newRow("model not offered") << true << "editable"
                                           << "修复"
                                           << "gpt-old"
                                           << "medium" << false << "" << false;
        QTest::newRow("effort not a level") << true << "editable"
                                            << "修复"
                                            << "gpt-b"
                                            << "low" << false << "" << false;
        QTest::newRow("worktree, no branch") << true << "editable"
                                             << "修复"
                                             << "gpt-a"
                                             << "low" << true << "" << false;
        QTest::newRow("worktree, branch gone") << true << "editable"
                                               << "修复"
                                               << "gpt-a"
                                               << "low" << true << "gone" << false;
        QTest::newRow("worktree, listed branch") << true << "editable"
                                                 << "修复"
                                                 << "gpt-a"
                                                 << "low" << true << "dev" << true;
        QTest::newRow("no options") << false << "editable"
                                    << "修复"
                                    << "gpt-a"
                                    << "medium" << false << "" << false;
        QTest::newRow("pending, empty text") << false << "pending"
                                             << ""
                                             << ""
                                             << "" << false << "" << true;
        QTest::newRow("submitting") << true << "submitting"
                                    << "修复"
                                    << "gpt-a"
                                    << "medium" << false << "" << false;
    }
    void primaryButton() {
        QFETCH(bool, options);
        QFETCH(QString, state);
        QFETCH(bool, enabled);
        Store store;
        NewChatRequest values = request(QString());
        QFETCH(QString, text);
        QFETCH(QString, model);
        QFETCH(QString, effort);
        QFETCH(bool, worktree);
        QFETCH(QString, branch);
        values.text = text;
        values.model = model;
        values.effort = effort;
        values.worktree = worktree;
        values.branch = branch;
        if (state == QLatin1String("pending"))
            store.seed({{kProject, NewChatDraft{values, values}}});
        ChatBrowserState& chats = store.make();
        bridgefixture::setScenario({{"--new-options", answer(newchatfixture::options())},
                                    {"--create-new", heldAnswer(gate(), QJsonObject())}});
        if (options)
            QCoro::waitFor(chats.load(kProject));
        if (state != QLatin1String("pending"))
            chats.edit(kProject, [&values](NewChatRequest& r) { r = values; });
        Host host;
        CodexNewChatComposer composer(host.page(kProject), chats, &store.launcher);
        std::optional<QCoro::Task<std::optional<CodexTask>>> running;
        if (state == QLatin1String("submitting")) {
            running.emplace(chats.submit(kProject));
            QVERIFY(chats.submitting().contains(kProject));
        }
        QCOMPARE(composer.primaryButton()->isEnabled(), enabled);
        QCOMPARE(composer.primaryButton()->text(), state == QLatin1String("editable")
                                                       ? QStringLiteral("创建并开始")
                                                       : QStringLiteral("继续并核对"));
        QCOMPARE(composer.unavailableCaption()->isVisibleTo(&composer),
                 options && model == QLatin1String("gpt-old"));
        if (running) {
            testsupport::writeAll(gate(), "go");
            QCoro::waitFor(std::move(*running));
        }
    }

    // Every field writes the draft at once; what the options do not offer shows as the draft holds it.
    void fieldsWriteTheDraft() {
        Store store;
        ChatBrowserState& chats = store.make();
        QJsonObject offered = newchatfixture::options();
        QJsonArray environments = offered.value("environments").toArray();
        environments.append(QJsonObject{{"path", "/env/a"}, {"name", "Env A again"}, {"digest", "d-a2"}});
        offered.insert("environments", environments);
        bridgefixture::setScenario({{"--new-options", answer(offered)}});
        Host host;
        CodexNewChatComposer composer(host.page(kProject), chats, &store.launcher);
        QVERIFY(chats.drafts().isEmpty()); // nothing stored before the first edit
        QCOMPARE(entries(composer.modelPicker()), QStringList{"读取模型…"});
        QVERIFY(!composer.primaryButton()->isEnabled());
        QVERIFY(composer.reloadButton()->isVisibleTo(&composer));
        composer.show();
        QTRY_VERIFY(chats.options().contains(kProject) && chats.loading().isEmpty());
        QCOMPARE(entries(composer.modelPicker()), (QStringList{"GPT-A", "GPT-B"}));
        QCOMPARE(entries(composer.effortPicker()), (QStringList{"低", "中", "高"}));
        QVERIFY(!composer.reloadButton()->isVisibleTo(&composer));
        // The empty box names what it is for, in the reply field's text size.
        QCOMPARE(composer.editor()->placeholderText(), QStringLiteral("新会话第一条消息"));
        QCOMPARE(composer.editor()->font().pixelSize(), 15);

        composer.editor()->setFocus();
        QTest::keyClicks(composer.editor(), QStringLiteral("line one"));
        QTest::keyClick(composer.editor(), Qt::Key_Return);
        QTest::keyClicks(composer.editor(), QStringLiteral("line two"));
        QCOMPARE(chats.drafts().value(kProject).request.text, QStringLiteral("line one\nline two"));
        QVERIFY(composer.primaryButton()->isEnabled());

        QVERIFY(pick(composer.modelPicker(), "gpt-b"));
        QCOMPARE(chats.drafts().value(kProject).request.effort, QStringLiteral("high"));
        QCOMPARE(entries(composer.effortPicker()), QStringList{"高"});
        QVERIFY(pick(composer.modelPicker(), "gpt-a"));
        QVERIFY(pick(composer.effortPicker(), "low"));
        QCOMPARE(chats.drafts().value(kProject).request.effort, QStringLiteral("low"));

        composer.setConfigurationExpanded(true);
        QVERIFY(composer.worktreeSwitch()->isEnabled());
        QVERIFY(!composer.branchPicker()->isVisibleTo(&composer));
        composer.worktreeSwitch()->click();
        QVERIFY(chats.drafts().value(kProject).request.worktree);
        QVERIFY(composer.branchPicker()->isVisibleTo(&composer));
        QVERIFY(pick(composer.branchPicker(), "dev"));
        QCOMPARE(chats.drafts().value(kProject).request.branch, QStringLiteral("dev"));

        QCOMPARE(entries(composer.environmentPicker()), (QStringList{"无", "Env A", "Env A again"}));
        composer.environmentPicker()->setCurrentIndex(2);
        emit composer.environmentPicker()->activated(2); // a path listed twice takes the first digest
        QCOMPARE(chats.drafts().value(kProject).request.environment, QStringLiteral("/env/a"));
        QCOMPARE(chats.drafts().value(kProject).request.environmentDigest, QStringLiteral("d-a"));
        QVERIFY(pick(composer.environmentPicker(), QString()));
        QCOMPARE(chats.drafts().value(kProject).request.environment, QString());
        QCOMPARE(chats.drafts().value(kProject).request.environmentDigest, QString());

        // A model no longer offered: shown as the draft's own entry; picking it again changes nothing.
        chats.edit(kProject, [](NewChatRequest& r) { r.model = QStringLiteral("gpt-old"); });
        QCOMPARE(entries(composer.modelPicker()), (QStringList{"gpt-old", "GPT-A", "GPT-B"}));
        QCOMPARE(composer.modelPicker()->currentIndex(), 0);
        QCOMPARE(composer.effortPicker()->count(), 0);
        QVERIFY(composer.unavailableCaption()->isVisible());
        QCOMPARE(composer.unavailableCaption()->text(), QStringLiteral("原模型当前不可用，请重新选择。"));
        QVERIFY(pick(composer.modelPicker(), "gpt-old"));
        QCOMPARE(chats.drafts().value(kProject).request.model, QStringLiteral("gpt-old"));
        QVERIFY(!composer.primaryButton()->isEnabled());

        composer.backButton()->click();
        composer.closeButton()->click();
        QCOMPARE(host.backs, 1);
        QCOMPARE(host.closes, 1);
    }

    // A pasted text far larger than a draft may be is refused at the edit: the editor shows the stored draft
    // again with the reason, and the settings file, every other setting and the draft survive a restart.
    void hugePasteIsRefused() {
        Store store;
        ChatBrowserState& chats = store.make();
        Host host;
        CodexNewChatComposer composer(host.page(kProject), chats, &store.launcher);
        composer.editor()->insertPlainText(QStringLiteral("keep"));
        store.defaults->setValue(QStringLiteral("marker"), true);
        const QString line = QString(99, QLatin1Char('x')) + QLatin1Char('\n');
        composer.editor()->insertPlainText(line.repeated(130'000)); // 13 MB
        QCOMPARE(composer.editor()->toPlainText(), QStringLiteral("keep"));
        QCOMPARE(chats.drafts().value(kProject).request.text, QStringLiteral("keep"));
        QCOMPARE(composer.errorCaption()->text(), QStringLiteral("草稿过长，这次修改未保存。"));
        QVERIFY(!composer.errorCaption()->isHidden());

        composer.editor()->moveCursor(QTextCursor::End);
        composer.editor()->insertPlainText(QStringLiteral("!")); // the next edit is taken and the reason goes
        QCOMPARE(chats.drafts().value(kProject).request.text, QStringLiteral("keep!"));
        QVERIFY(composer.errorCaption()->isHidden());

        QVERIFY(store.defaults->flush());
        Defaults restarted(store.path);
        QVERIFY2(restarted.lastError().isEmpty(), qPrintable(restarted.lastError()));
        QCOMPARE(restarted.boolValue(QStringLiteral("marker")), std::optional<bool>(true));
        const auto drafts = NewChatDrafts::decode(*Setting::projectNewChatDrafts.value(restarted));
        QCOMPARE(drafts.value().value(kProject).request.text, QStringLiteral("keep!"));
    }

    // A paste or drop is measured first: one the draft could never hold never enters the editor (no text
    // change, nothing to undo) and the reason shows at once; a paste that fits goes in.
    void hugePasteRefusedBeforeTheEditorTakesIt() {
        Store store;
        ChatBrowserState& chats = store.make();
        Host host;
        CodexNewChatComposer composer(host.page(kProject), chats, &store.launcher);
        composer.show();
        composer.editor()->insertPlainText(QStringLiteral("keep"));
        composer.editor()->document()->clearUndoRedoStacks();
        QSignalSpy edits(composer.editor(), &QPlainTextEdit::textChanged);
        auto* data = new QMimeData;
        data->setText(QString(13 * 1024 * 1024, QLatin1Char('x')));
        QGuiApplication::clipboard()->setMimeData(data);
        composer.editor()->paste();
        QCOMPARE(edits.size(), 0);
        QVERIFY(!composer.editor()->document()->isUndoAvailable());
        QCOMPARE(composer.editor()->toPlainText(), QStringLiteral("keep"));
        QCOMPARE(composer.errorCaption()->text(), QStringLiteral("草稿过长，这次修改未保存。"));
        QVERIFY(!composer.errorCaption()->isHidden());

        data = new QMimeData;
        data->setText(QStringLiteral(" and more"));
        QGuiApplication::clipboard()->setMimeData(data);
        composer.editor()->moveCursor(QTextCursor::End);
        composer.editor()->paste();
        QCOMPARE(chats.drafts().value(kProject).request.text, QStringLiteral("keep and more"));
        QVERIFY(composer.errorCaption()->isHidden());
        QGuiApplication::clipboard()->clear();
    }

    void noProjectHasNoWorktree() {
        Store store;
        ChatBrowserState& chats = store.make();
        bridgefixture::setScenario({{"--new-options", answer(newchatfixture::options())}});
        QCoro::waitFor(chats.load(QString()));
        Host host;
        CodexNewChatComposer composer(host.page(QString()), chats, &store.launcher);
        QVERIFY(!composer.worktreeSwitch()->isEnabled());
        QCOMPARE(chats.name(QString()), QStringLiteral("无项目"));
    }

    // An unsettled creation: the row offers checking in Codex, copying and taking the draft back after a
    // confirmation; "继续核对" keeps the request.
    void recoveryRowFlow() {
        Store store;
        store.seed({{kProject, NewChatDraft{request(QStringLiteral("修复词法分析器")), std::nullopt}}});
        ChatBrowserState& chats = store.make();
        bridgefixture::setScenario({{"--new-options", answer(newchatfixture::options())},
                                    {"--create-new", heldAnswer(gate(), QJsonObject{{"requestId", kRequestID},
                                                                                    {"threadId", kThread},
                                                                                    {"cwd", "/work/new"},
                                                                                    {"state", "queued"}})}});
        Host host;
        CodexNewChatComposer composer(host.page(kProject), chats, &store.launcher);
        composer.resize(420, 600);
        composer.show();
        QTRY_VERIFY(chats.options().contains(kProject));
        QVERIFY(composer.primaryButton()->isEnabled());
        QTest::mouseClick(composer.primaryButton(), Qt::LeftButton);
        QTRY_VERIFY(chats.submitting().contains(kProject));
        QVERIFY(!composer.primaryButton()->isEnabled());
        QVERIFY(!composer.editor()->isEnabled());
        QVERIFY(!composer.recoveryRow()->isVisible());
        testsupport::writeAll(gate(), "go");
        QTRY_VERIFY(chats.submitting().isEmpty());
        QVERIFY(host.completed.isEmpty());

        QCOMPARE(composer.errorCaption()->text(),
                 QStringLiteral("创建或发送结果待确认。草稿已保留，再次点击只会核对，不会重复发送。"));
        QVERIFY(composer.recoveryRow()->isVisible());
        QVERIFY(composer.primaryButton()->isEnabled());
        QCOMPARE(composer.primaryButton()->text(), QStringLiteral("继续并核对"));
        QVERIFY(!composer.editor()->isEnabled() && !composer.modelPicker()->isEnabled());
        QVERIFY(!composer.configuration()->isEnabled());

        QVERIFY(composer.checkInCodexButton()->isVisible());
        composer.checkInCodexButton()->click();
        QTRY_COMPARE(store.launcher.opened, QStringList{kThread});
        QCOMPARE(store.launcher.openedIn, QStringList{"/work/new"});

        composer.copyDraftButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("修复词法分析器"));

        composer.recoverButton()->click();
        QVERIFY(composer.confirmRecovery());
        QPointer<QMessageBox> dialog = composer.recoveryDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->text(),
                 QStringLiteral("请先在 Codex 确认这条消息没有发送成功。取回后再次创建会使用新的请求，"
                                "已有会话会保留。"));
        dialogButton(dialog, QStringLiteral("继续核对"))->click();
        QTRY_VERIFY(!dialog);
        QVERIFY(!composer.confirmRecovery());
        QCOMPARE(chats.drafts().value(kProject).pending->requestId, kRequestID);

        composer.recoverButton()->click();
        dialog = composer.recoveryDialog();
        dialogButton(dialog, QStringLiteral("已确认未发送，取回草稿"))->click();
        QTRY_VERIFY(!dialog);
        QVERIFY(!composer.confirmRecovery());
        const NewChatDraft draft = chats.drafts().value(kProject);
        QVERIFY(!draft.pending && draft.request.requestId != kRequestID);
        QVERIFY(!composer.recoveryRow()->isVisible() && !composer.errorCaption()->isVisible());
        QVERIFY(composer.editor()->isEnabled());
        QCOMPARE(composer.primaryButton()->text(), QStringLiteral("创建并开始"));
    }

    void checkInCodexNeedsAThreadID() {
        Store store;
        const NewChatRequest pending = request(QStringLiteral("x"));
        store.seed({{kProject, NewChatDraft{pending, pending}}});
        ChatBrowserState& chats = store.make();
        bridgefixture::setScenario({{"--create-new", answer(QJsonObject{{"requestId", kRequestID},
                                                                        {"threadId", "not-a-thread"},
                                                                        {"cwd", ""},
                                                                        {"state", "queued"}})}});
        QCoro::waitFor(chats.submit(kProject));
        Host host;
        CodexNewChatComposer composer(host.page(kProject), chats, &store.launcher);
        QVERIFY(composer.recoveryRow()->isVisibleTo(&composer));
        QVERIFY(!composer.checkInCodexButton()->isVisibleTo(&composer));
        QVERIFY(composer.copyDraftButton()->isVisibleTo(&composer));
    }

    void completedGetsTheNewTask() {
        Store store;
        store.seed({{kProject, NewChatDraft{request(QStringLiteral("修复")), std::nullopt}}});
        ChatBrowserState& chats = store.make();
        bridgefixture::setScenario({{"--new-options", answer(newchatfixture::options())},
                                    {"--create-new", answer(QJsonObject{{"requestId", kRequestID},
                                                                        {"threadId", kThread},
                                                                        {"cwd", "/work/new"},
                                                                        {"state", "confirmed"}})}});
        QCoro::waitFor(chats.load(kProject));
        Host host;
        CodexNewChatComposer composer(host.page(kProject), chats, &store.launcher);
        composer.primaryButton()->click();
        QTRY_COMPARE(host.completed.size(), 1);
        QCOMPARE(host.completed.first().id, kThread);
        QCOMPARE(composer.editor()->toPlainText(), QString()); // a fresh blank form
    }

    void renders_data() {
        QTest::addColumn<QString>("appearance");
        QTest::addColumn<QString>("language");
        QTest::newRow("light") << "light"
                               << "zh-Hans";
        QTest::newRow("dark") << "dark"
                              << "zh-Hans";
        QTest::newRow("light en") << "light"
                                  << "en";
        QTest::newRow("dark en") << "dark"
                                 << "en";
    }
    void renders() {
        QFETCH(QString, appearance);
        QFETCH(QString, language);
        MarluneAppearance::apply(appearance);
        L10n::applyPreference(language);
        for (const QString& state :
             {QStringLiteral("editable"), QStringLiteral("unsettled"), QStringLiteral("blank")}) {
            const bool unsettled = state == QLatin1String("unsettled");
            Store store;
            NewChatRequest r =
                request(QStringLiteral("修复词法分析器在多行字符串里的位置错误，并补上测试。"));
            if (state != QLatin1String("blank"))
                store.seed({{kProject,
                             NewChatDraft{r, unsettled ? std::optional<NewChatRequest>(r) : std::nullopt}}});
            ChatBrowserState& chats = store.make();
            bridgefixture::setScenario(
                {{"--new-options", answer(newchatfixture::options())},
                 {"--projects", answer(QJsonArray{QJsonObject{
                                    {"id", kProject}, {"name", "marlune"}, {"roots", QJsonArray()}}})},
                 {"--create-new", answer(QJsonObject{{"requestId", kRequestID},
                                                     {"threadId", kThread},
                                                     {"cwd", "/work/new"},
                                                     {"state", "sending"}})},
                 {"--verify-new", answer(QJsonObject{{"requestId", kRequestID},
                                                     {"threadId", kThread},
                                                     {"cwd", "/work/new"},
                                                     {"state", "sending"}})}});
            QCoro::waitFor(chats.loadProjects(false));
            QCoro::waitFor(chats.load(kProject));
            if (unsettled)
                QCoro::waitFor(chats.submit(kProject));
            QWidget frame;
            frame.setAutoFillBackground(true);
            auto* layout = new QVBoxLayout(&frame);
            layout->setContentsMargins(16, 16, 16, 16);
            Host host;
            auto* composer = new CodexNewChatComposer(host.page(kProject), chats, &store.launcher, &frame);
            composer->setConfigurationExpanded(!unsettled);
            layout->addWidget(composer);
            frame.resize(440, frame.sizeHint().height());
            frame.show();
            QTRY_VERIFY(chats.loading().isEmpty());
            // A blank form cannot start: its button stays readable, disabled, in either appearance.
            QCOMPARE(composer->primaryButton()->isEnabled(), state != QLatin1String("blank"));
            const QString name = QStringLiteral("/composer-%1-%2-%3.png").arg(state, appearance, language);
            QVERIFY(frame.grab().save(::renders() + name));
        }
        MarluneAppearance::apply(QStringLiteral("light"));
        L10n::applyPreference(QStringLiteral("zh-Hans"));
    }
};

QTEST_MAIN(TestNewChatComposer)
#include "test_new_chat_composer.moc"
