// Creating a session exactly once, against the fake bridge: the request written before it is sent, retries
// that send the same request, the receipts' echo, the Linux open (the Codex server ensured, no terminal), the
// connection wait, the outcome texts and taking a request back.

#include "NewChatFixture.h"
#include "codex/CodexBridgeRunner.h"
#include "l10n/Localization.h"
#include "platform/Uuid.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>

using namespace newchatfixture;

namespace {

// A well-formed thread id that differs from kThread, so a connection answer carrying it is wrong
// only in whose session it describes.
const QString kOtherThread = QStringLiteral("019a0000-0000-7000-8000-0000000000bb");
// Shown when an answer cannot be used: the bridge failed or timed out, the receipt echoes another
// request, lacks its fields, or names a thread id that is not a UUID.
const QString kUnsettled = QStringLiteral("操作结果暂未确认，草稿和请求已保留。再次点击会先核对同一次创建。");
// Shown when the receipt itself is acceptable but its state settles nothing: still "sending" after
// a verify, or a word the code does not know.
const QString kToConfirm =
    QStringLiteral("创建或发送结果待确认。草稿已保留，再次点击只会核对，不会重复发送。");

// The defaults echo the seeded request and kThread. A test overrides one id to break just that
// part of the echo.
QJsonObject receipt(const QString& state, const QString& requestID = kRequestID,
                    const QString& threadID = kThread) {
    return QJsonObject{
        {"requestId", requestID}, {"threadId", threadID}, {"cwd", "/work/new"}, {"state", state}};
}

// The id matters as much as the state: "ready" counts only when the id is the thread that was
// asked about.
QJsonObject connection(const QString& id, const QString& state = QStringLiteral("ready")) {
    return QJsonObject{{"id", id}, {"state", state}};
}

// The entry verbsRun() gives for a connection check. It includes the thread id, so comparing runs
// also proves which thread was asked about.
QString connectionVerb() {
    return QStringLiteral("--connection ") + kThread;
}

} // namespace

// Each test seeds a draft into a fresh Store, scripts the fake bridge's answer for each verb, runs
// submit() and then checks three things: the verbs that ran, the state left in ChatBrowserState,
// and what was stored or launched. Tests that must look at a creation in progress hold the answer
// back until the gate file is written.
class TestChatSubmit : public QObject {
    Q_OBJECT

    static QString gate() { return testsupport::testRoot() + QStringLiteral("/gate"); }

    // A store whose project holds a draft with the known request id.
    static ChatBrowserState& seeded(Store& store, const QString& text = QStringLiteral("修复词法分析器")) {
        // The draft starts with nothing pending; submit() is what turns the request into a pending
        // one.
        store.seed({{kProject, NewChatDraft{request(text), std::nullopt}}});
        return store.make();
    }

private slots:
    // The expected texts are Chinese literals, so the language is fixed rather than taken from the
    // machine.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }
    // Runs after every test and data row. A gate file left behind would release the next held
    // answer at once, and the checks made during the hold would lose their window.
    void cleanup() { QFile::remove(gate()); }

    void outcomes_data() {
        QTest::addColumn<QJsonObject>("verbs");
        // Compared as a whole list, so an extra, missing or reordered call fails the row.
        QTest::addColumn<QStringList>("expectedRuns");
        QTest::addColumn<QString>("text"); // empty: a confirmed creation
        // Whether receipts() still has an entry for the project afterwards; a failed attempt can
        // keep one from an earlier step.
        QTest::addColumn<bool>("receiptKept");
        const QString create = QStringLiteral("--create-new");
        // A first answer of "confirmed" ends the attempt: no connection wait and no "--start-new".
        QTest::newRow("confirmed at once") << QJsonObject{{"--create-new", answer(receipt("confirmed"))}}
                                           << QStringList{create} << QString() << true;
        // The full path: "created" means the thread exists without its first message, so the
        // session must be ready before "--start-new" sends it.
        QTest::newRow("created, ready, started")
            << QJsonObject{{"--create-new", answer(receipt("created"))},
                           {"--connection", answer(connection(kThread))},
                           {"--start-new", answer(receipt("confirmed"))}}
            << QStringList{create, connectionVerb(), "--start-new"} << QString() << true;
        QTest::newRow("started but not sent")
            << QJsonObject{{"--create-new", answer(receipt("created"))},
                           {"--connection", answer(connection(kThread))},
                           {"--start-new", answer(receipt("created"))}}
            << QStringList{create, connectionVerb(), "--start-new"}
            << QStringLiteral("会话已创建，首条消息尚未发送。可继续尝试。") << true;
        // The receipt that stays is the "created" one from the first step; the failed start does
        // not remove it.
        QTest::newRow("start fails") << QJsonObject{{"--create-new", answer(receipt("created"))},
                                                    {"--connection", answer(connection(kThread))},
                                                    {"--start-new", failure()}}
                                     << QStringList{create, connectionVerb(), "--start-new"} << kUnsettled
                                     << true;
        // "sending" is followed up with "--verify-new", which asks about the same creation instead
        // of repeating it.
        QTest::newRow("sending, verified") << QJsonObject{{"--create-new", answer(receipt("sending"))},
                                                          {"--verify-new", answer(receipt("confirmed"))}}
                                           << QStringList{create, "--verify-new"} << QString() << true;
        // One verify per press: a second "sending" ends the attempt instead of looping.
        QTest::newRow("sending twice") << QJsonObject{{"--create-new", answer(receipt("sending"))},
                                                      {"--verify-new", answer(receipt("sending"))}}
                                       << QStringList{create, "--verify-new"} << kToConfirm << true;
        // The echo matches, so the receipt is kept, but an unknown state is neither taken as
        // success nor verified.
        QTest::newRow("unknown state") << QJsonObject{{"--create-new", answer(receipt("queued"))}}
                                       << QStringList{create} << kToConfirm << true;
        // The state says "confirmed", yet the request id is a fresh one, so the receipt is dropped
        // and no task results.
        QTest::newRow("echo of another request")
            << QJsonObject{{"--create-new", answer(receipt("confirmed", newChatRequestID()))}}
            << QStringList{create} << kUnsettled << false;
        // Only the mismatched second receipt is refused; the "sending" one accepted before it
        // stays.
        QTest::newRow("verify echoes another request")
            << QJsonObject{{"--create-new", answer(receipt("sending"))},
                           {"--verify-new", answer(receipt("confirmed", newChatRequestID()))}}
            << QStringList{create, "--verify-new"} << kUnsettled << true;
        // A state alone is not enough: without the ids and folder even "confirmed" proves nothing.
        QTest::newRow("not a receipt")
            << QJsonObject{{"--create-new", answer(QJsonObject{{"state", "confirmed"}})}}
            << QStringList{create} << kUnsettled << false;
        QTest::newRow("bridge fails")
            << QJsonObject{{"--create-new", failure()}} << QStringList{create} << kUnsettled << false;
        // The request id matches, so the receipt is kept, but the attempt stops before
        // "--connection" because there is no usable thread to ask about.
        QTest::newRow("created, thread id not a UUID")
            << QJsonObject{{"--create-new", answer(receipt("created", kRequestID, "not-a-thread"))}}
            << QStringList{create} << kUnsettled << true;
    }
    void outcomes() {
        QFETCH(QJsonObject, verbs);
        QFETCH(QStringList, expectedRuns);
        QFETCH(QString, text);
        QFETCH(bool, receiptKept);
        Store store;
        ChatBrowserState& state = seeded(store);
        bridgefixture::setScenario(verbs);
        const std::optional<CodexTask> task = QCoro::waitFor(state.submit(kProject));
        QCOMPARE(verbsRun(), expectedRuns);
        QVERIFY(state.submitting().isEmpty());
        QCOMPARE(state.receipts().contains(kProject), receiptKept);
        QVERIFY(store.launcher.opened.isEmpty()); // the background open brings up no terminal
        const NewChatDraft draft = state.drafts().value(kProject);
        // Failure rows: the pending request must equal the seeded one in full, id included,
        // because the next press sends it again.
        if (!text.isEmpty()) {
            QVERIFY(!task);
            QCOMPARE(state.errorText(kProject), text);
            QCOMPARE(draft.pending, std::optional<NewChatRequest>(request(QStringLiteral("修复词法分析器"))));
            QCOMPARE(store.sessionRefreshes, 0);
            return;
        }
        QVERIFY(task);
        QCOMPARE(task->id, kThread);
        QCOMPARE(task->cwd, QStringLiteral("/work/new"));
        QCOMPARE(task->state.word(), QStringLiteral("working"));
        // The receipt carries no model, so this value can only come from the request that was
        // sent.
        QCOMPARE(task->model, std::optional<QString>(QStringLiteral("gpt-a")));
        QCOMPARE(task->projectId, std::optional<QString>(kProject));
        QVERIFY(task->eventAt && task->createdAt && !task->parentId);
        QCOMPARE(state.errorText(kProject), QString());
        QVERIFY(!draft.pending);
        QVERIFY(draft.request.text.isEmpty());
        QVERIFY(draft.request.requestId != kRequestID && isStrictUuid(draft.request.requestId));
        // After success only the text is cleared and the id replaced; the other settings carry
        // over to the next draft. The new id is random, so it is copied into the expected value
        // before comparing.
        NewChatRequest kept = request(QString());
        kept.requestId = draft.request.requestId;
        QCOMPARE(draft.request, kept);
        QCOMPARE(store.sessionRefreshes, 1);
    }

    // The request is on disk before the bridge sees it, and every verb of the attempt gets the same bytes; the
    // Codex server is ensured before "--create-new" and again for the background open.
    void requestWrittenFirstAndSentUnchanged() {
        const QString path = defaultsPath();
        Store store(path);
        ChatBrowserState& state = seeded(store);
        // Holding the first answer keeps the creation in progress while the disk, the launcher and
        // the second press are checked.
        bridgefixture::setScenario({{"--create-new", heldAnswer(gate(), receipt("created"))},
                                    {"--connection", answer(connection(kThread))},
                                    {"--start-new", answer(receipt("confirmed"))}});
        // A QCoro task starts running when it is called, so submit() is already under way here. It
        // is kept in a variable to be awaited after the gate opens.
        QCoro::Task<std::optional<CodexTask>> running = state.submit(kProject);
        QTRY_COMPARE(bridgefixture::runs().size(), 1);
        QCOMPARE(store.launcher.ensured, 1);
        QVERIFY(state.submitting().contains(kProject));
        // What a process started now reads from disk: the pending request.
        const CodexResult<QMap<QString, NewChatDraft>> onDisk =
            NewChatDrafts::decode(*Setting::projectNewChatDrafts.value(Defaults(path)));
        QVERIFY(onDisk);
        QCOMPARE(onDisk->value(kProject).pending,
                 std::optional<NewChatRequest>(request(QStringLiteral("修复词法分析器"))));
        // A second press while it runs is refused at once.
        QCoro::Task<std::optional<CodexTask>> second = state.submit(kProject);
        // Ready without the event loop having turned: the refusal comes before the coroutine first
        // suspends.
        QVERIFY(second.isReady());
        testsupport::writeAll(gate(), "go");
        QVERIFY(QCoro::waitFor(std::move(running)));
        QCOMPARE(store.launcher.ensured, 2);
        const QByteArray sent = request(QStringLiteral("修复词法分析器")).toJson();
        for (const QJsonObject& run : bridgefixture::runs()) {
            // The connection check is left out because it names a thread and does not carry the
            // request.
            if (run.value("verb").toString() != QLatin1String("--connection"))
                QCOMPARE(run.value("stdin").toString().toUtf8(), sent);
        }
    }

    void blankTextIsRefusedSilently() {
        Store store;
        // Includes U+3000, the ideographic space, so the blank check has to cover more than ASCII
        // whitespace.
        ChatBrowserState& state = seeded(store, QStringLiteral(" \n\t\u3000 "));
        // The fake would confirm, so a request that slipped through would show up as a run and a
        // task.
        bridgefixture::setScenario({{"*", answer(receipt("confirmed"))}});
        QVERIFY(!QCoro::waitFor(state.submit(kProject)));
        QVERIFY(!state.drafts().value(kProject).pending);
        QVERIFY(state.errors().isEmpty() && state.submitting().isEmpty());
        // A project without a draft is refused in the same quiet way.
        QVERIFY(!QCoro::waitFor(state.submit(QStringLiteral("no-draft"))));
        QCOMPARE(bridgefixture::runs().size(), 0);
        QCOMPARE(store.launcher.ensured, 0);
    }

    // A time-out leaves the request pending; the next press sends "--create-new" again with the same request.
    void timeOutResendsTheSameRequest() {
        Store store;
        // Long enough for the fake to start and record its run on a loaded machine before the time-out ends it.
        store.bridge.timings.createNew = std::chrono::milliseconds(3000);
        store.bridge.timings.grace = std::chrono::milliseconds(200);
        ChatBrowserState& state = seeded(store);
        // The answer would take 30 s against a limit of 3 s, so only the time-out can end this
        // call.
        bridgefixture::setScenario(
            {{"--create-new", QJsonObject{{"sleepMs", 30000}, {"stdout", receipt("confirmed")}}}});
        QVERIFY(!QCoro::waitFor(state.submit(kProject)));
        QCOMPARE(state.errorText(kProject), kUnsettled);
        QVERIFY(state.drafts().value(kProject).pending);
        // The timed-out process must be gone, not left running beside the retry.
        QVERIFY(bridgefixture::notRunning(bridgefixture::runs().at(0).value("pid").toInteger()));
        // Still frozen: an edit changes nothing.
        state.edit(kProject, [](NewChatRequest& r) { r.text = QStringLiteral("别的"); });
        // Replaces the answers but keeps the recorded runs, since both attempts are compared
        // below.
        changeScenario({{"--create-new", answer(receipt("confirmed"))}});
        QVERIFY(QCoro::waitFor(state.submit(kProject)));
        const QList<QJsonObject> runs = bridgefixture::runs();
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs.at(1).value("verb").toString(), QStringLiteral("--create-new"));
        // Equal input also shows that the edit in between did not reach the request.
        QCOMPARE(runs.at(1).value("stdin"), runs.at(0).value("stdin"));
        QCOMPARE(
            bridgefixture::json(runs.at(1).value("stdin").toString().toUtf8()).value("requestId").toString(),
            kRequestID);
    }

    // "rejected": the request is released under a new id and can be edited again.
    void rejectedGivesANewRequestID() {
        Store store;
        ChatBrowserState& state = seeded(store);
        bridgefixture::setScenario({{"--create-new", answer(receipt("rejected"))}});
        QVERIFY(!QCoro::waitFor(state.submit(kProject)));
        QCOMPARE(state.errorText(kProject),
                 QStringLiteral("尚未创建会话。项目、模型或环境配置已变化，请检查设置后再试。"));
        const NewChatDraft draft = state.drafts().value(kProject);
        QVERIFY(!draft.pending);
        QVERIFY(draft.request.requestId != kRequestID && isStrictUuid(draft.request.requestId));
        QCOMPARE(draft.request.text, QStringLiteral("修复词法分析器"));
        state.edit(kProject, [](NewChatRequest& r) { r.model = QStringLiteral("gpt-b"); });
        QCOMPARE(state.drafts().value(kProject).request.model, QStringLiteral("gpt-b"));
        // The receipt has to echo the new id; with the old one it would be refused as belonging to
        // another request.
        bridgefixture::setScenario({{"--create-new", answer(receipt("confirmed", draft.request.requestId))}});
        QVERIFY(QCoro::waitFor(state.submit(kProject)));
    }

    // Codex never reports the session ready (here: ready, but for another thread): twelve checks, each
    // followed by a pause, then the waiting text; "--start-new" is never sent, and the next press starts with
    // "--create-new" again.
    void connectionWaitGivesUpAfterTwelveChecks() {
        Store store;
        ChatBrowserState& state = seeded(store);
        bridgefixture::setScenario({{"--create-new", answer(receipt("created"))},
                                    {"--connection", answer(connection(kOtherThread))},
                                    {"--start-new", answer(receipt("confirmed"))}});
        QElapsedTimer elapsed;
        elapsed.start();
        QVERIFY(!QCoro::waitFor(state.submit(kProject)));
        // Twelve pauses of 400 ms make at least 4800 ms, the one after the last check included.
        QVERIFY(elapsed.elapsed() >= 12 * 400);
        QStringList expected{QStringLiteral("--create-new")};
        for (int i = 0; i < 12; ++i)
            expected << connectionVerb();
        QCOMPARE(verbsRun(), expected);
        QCOMPARE(state.errorText(kProject),
                 QStringLiteral("会话已创建，正在等待 Codex 打开。草稿保留，稍后可继续。"));
        QVERIFY(state.drafts().value(kProject).pending);
        QCOMPARE(state.receipts().value(kProject).state, QStringLiteral("created"));

        // Setting a scenario anew also clears the recorded runs, so the list below holds only the
        // second press.
        bridgefixture::setScenario({{"--create-new", answer(receipt("created"))},
                                    {"--connection", answer(connection(kThread))},
                                    {"--start-new", answer(receipt("confirmed"))}});
        QVERIFY(QCoro::waitFor(state.submit(kProject)));
        QCOMPARE(verbsRun(), (QStringList{"--create-new", connectionVerb(), "--start-new"}));
    }

    // Nothing is sent when the request cannot be written first.
    void unwrittenRequestIsNotSent() {
        const QString path = defaultsPath();
        Store store(path);
        ChatBrowserState& state = seeded(store);
        QVERIFY(QDir().mkpath(path)); // a folder in the file's place: every write fails
        bridgefixture::setScenario({{"*", answer(receipt("confirmed"))}});
        // Must be registered before submit() logs the warning. Qt Test also fails the test if the
        // message never appears.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults not saved:"));
        QVERIFY(!QCoro::waitFor(state.submit(kProject)));
        QCOMPARE(state.errorText(kProject), QStringLiteral("草稿尚未保存，未开始创建。请稍后重试。"));
        // The request stays pending in memory even though the write failed.
        QVERIFY(state.drafts().value(kProject).pending);
        QVERIFY(state.submitting().isEmpty());
        QCOMPARE(bridgefixture::runs().size(), 0);
        QVERIFY(QDir().rmdir(path));
    }

    void recoverDraftTakesTheRequestBack() {
        Store store;
        ChatBrowserState& state = seeded(store);
        // An unknown state ends the attempt with a receipt, an error and a pending request, which
        // gives recoverDraft() all three to clear.
        bridgefixture::setScenario({{"--create-new", heldAnswer(gate(), receipt("queued"))}});
        QCoro::Task<std::optional<CodexTask>> running = state.submit(kProject);
        QTRY_COMPARE(bridgefixture::runs().size(), 1);
        state.recoverDraft(kProject); // refused while the creation runs
        QVERIFY(state.drafts().value(kProject).pending);
        testsupport::writeAll(gate(), "go");
        QVERIFY(!QCoro::waitFor(std::move(running)));
        QCOMPARE(state.errorText(kProject), kToConfirm);
        QVERIFY(state.receipts().contains(kProject));

        // The same call as above now succeeds because nothing is running. The text and settings
        // return under a new id, so a later press counts as a different creation.
        state.recoverDraft(kProject);
        const NewChatDraft draft = state.drafts().value(kProject);
        QVERIFY(!draft.pending);
        QVERIFY(draft.request.requestId != kRequestID && isStrictUuid(draft.request.requestId));
        NewChatRequest expected = request(QStringLiteral("修复词法分析器"));
        expected.requestId = draft.request.requestId;
        QCOMPARE(draft.request, expected);
        QVERIFY(!state.receipts().contains(kProject) && !state.errors().contains(kProject));
        // The change has to reach the stored drafts too, or a restart would bring the old pending
        // request back.
        QCOMPARE(NewChatDrafts::decode(*store.stored()).value().value(kProject), draft);
    }

    void taskNameCountsUserPerceivedCharacters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        const QString latin = QString(200, QLatin1Char('a'));
        // The limit is 80 characters; with plain letters that is also 80 UTF-16 units.
        QTest::newRow("200 letters") << latin << latin.left(80);
        // The surrounding spaces show that the name is not trimmed.
        QTest::newRow("short stays") << QStringLiteral(" 短 ") << QStringLiteral(" 短 ");
        QString combining;
        for (int i = 0; i < 100; ++i)
            combining += QStringLiteral("e\u0301");
        // Each "e" plus U+0301 is one visible character of two units, so 80 characters are 160
        // units. Cutting at 80 units would keep only 40.
        QTest::newRow("combining marks") << combining << combining.left(160);
        QString flags;
        for (int i = 0; i < 90; ++i)
            flags += QStringLiteral("\U0001F1EB\U0001F1F7");
        // A flag is two code points of two UTF-16 units each, so 90 flags are 360 units and the
        // first 80 take 320.
        QTest::newRow("flags") << flags << flags.left(320);
    }
    void taskNameCountsUserPerceivedCharacters() {
        QFETCH(QString, text);
        QTEST(ChatBrowserState::taskName(text), "name");
    }
};

// Runs without a GUI application, so no display is needed; the core application still provides the
// event loop the coroutines wait on.
QTEST_GUILESS_MAIN(TestChatSubmit)
#include "test_chat_submit.moc"
