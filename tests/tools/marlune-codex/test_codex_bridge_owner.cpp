// The bridge through a Codex owner: a real `codex app-server --listen unix://…` at the control socket of a
// private CODEX_HOME, with a mock model on 127.0.0.1. Live turns, sends, creation and the connection states.

#include "CodexFixture.h"
#include "MockModelServer.h"
#include "OwnerSession.h"
#include "codex/CodexRecords.h"
#include "fakes/TestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace codexfixture;
using namespace std::chrono_literals;

namespace {

// Gives a fresh id in the bare 36-character form, with no braces. Tests use it for request ids
// and, in one case, as a turn id that is well formed but belongs to no turn.
QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A new-session request with the mock model at low effort and no environment.
QJsonObject newSessionRequest(const QString& projectId, const QString& text, bool worktree,
                              const QString& branch) {
    // The request id is drawn here, so two calls with equal arguments are two different requests.
    // A test that wants to repeat a request must pass the same object again, not build a second
    // one.
    return QJsonObject{{QStringLiteral("requestId"), newUuid()},
                       {QStringLiteral("projectId"), projectId},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("model"), QStringLiteral("gpt-6.2-sol")},
                       {QStringLiteral("effort"), QStringLiteral("low")},
                       {QStringLiteral("worktree"), worktree},
                       {QStringLiteral("branch"), branch},
                       {QStringLiteral("environment"), QString()},
                       {QStringLiteral("environmentDigest"), QString()}};
}

// Searches the "threads" array of a --tasks answer in order and returns the first entry with this
// id. A thread that is not listed gives an empty object, so a later comparison of its state fails
// on a missing value.
QJsonObject taskIn(const QJsonObject& snapshot, const QString& id) {
    for (const QJsonValue& t : snapshot.value(QStringLiteral("threads")).toArray()) {
        if (t.toObject().value(QStringLiteral("id")).toString() == id)
            return t.toObject();
    }
    return {};
}

// Works out the send digest separately from CodexSendRequest, so that the two can be compared.
// Each attachment must be a list of three strings: path, file hash and kind. They follow the text,
// each after a NUL, which keeps the parts from running together: text "ab" with one image hashes
// ab, NUL, path, NUL, hash, NUL, "image". With no attachments it is the plain SHA-256 of the UTF-8
// text.
QString digest(const QString& text, const QList<QStringList>& attachments = {}) {
    QString all = text;
    for (const QStringList& a : attachments)
        all += QChar(0) + a.at(0) + QChar(0) + a.at(1) + QChar(0) + a.at(2);
    return QString::fromLatin1(QCryptographicHash::hash(all.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// What a thread's rollout records of the commands Codex ran: each command's end (status, exit code, output),
// what the exec tool handed the model (its script completed, or its own wait ran out first: "Script running")
// and the turn's end, one line each in the order written, so a failure says which of them happened.
struct CommandRecord {
    QJsonObject ended; // the last command that completed, as Codex recorded it
    QString lines;
};

// Reads the whole rollout again on each call, so it can be polled while Codex still writes. A
// command line that is only partly written does not parse and leaves `ended` empty, which a
// polling caller takes as "not yet".
CommandRecord commandRecord(const QString& rollout) {
    // Matches the raw bytes of compact JSON in which "type" is the payload's first member. A line
    // with other spacing or another member first is passed over.
    static const QByteArray typeKey = "\"payload\":{\"type\":\"";
    CommandRecord record;
    for (const QByteArray& line : testsupport::readAll(rollout).split('\n')) {
        // The payload's type, read before parsing: most lines (the tools, the context) say nothing of a command.
        const qsizetype at = line.indexOf(typeKey);
        if (at < 0)
            continue;
        // Takes the bytes between the end of the key and the next quote: a line holding
        // "payload":{"type":"task_complete" gives task_complete.
        const qsizetype from = at + typeKey.size();
        const QByteArray type = line.mid(from, line.indexOf('"', from) - from);
        // Items of other kinds complete under the same payload type, so the line must also name a
        // CommandExecution item before it counts as a command's end.
        const bool command = type == "item_completed" && line.contains("\"type\":\"CommandExecution\"");
        // Lets through command ends, tool calls and their outputs, the end or abort of a turn,
        // errors, and types that start with "exec_" or contain "approval". Everything else is
        // dropped before the costly JSON parse.
        if (!command && type != "custom_tool_call" && type != "custom_tool_call_output" &&
            type != "function_call_output" && type != "task_complete" && type != "turn_aborted" &&
            type != "error" && !type.startsWith("exec_") && !type.contains("approval"))
            continue;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        QJsonObject payload = entry.value(QStringLiteral("payload")).toObject();
        // Each later command overwrites the earlier one, so after the loop `ended` holds the last
        // command in the file, while `lines` keeps them all.
        if (command)
            record.ended = payload.value(QStringLiteral("item")).toObject();
        // Dropped before printing so that it does not use up the 800 characters each line is
        // allowed.
        payload.remove(QStringLiteral("internal_chat_message_metadata_passthrough"));
        // The cut is made on the decoded string, not on the bytes, so it cannot split a UTF-8
        // sequence. The timestamp stands outside the limit.
        record.lines += entry.value(QStringLiteral("timestamp")).toString() + u' ' +
                        QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)).left(800) +
                        u'\n';
    }
    return record;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and most of them share one home, one
// owner and one mock model, so the order matters. The connection test needs thread 1 unloaded, and
// the effort test later loads it. The live-state test expects exactly the fixture's threads, so it
// has to run before the tests that create sessions. A test that needs a model nobody else
// disturbs, or no owner, writes a home of its own.
class TestCodexBridgeOwner : public QObject {
    Q_OBJECT

private:
    // Path of the Codex CLI, set once in initTestCase. The owner, the bridge runs and the extra
    // app-servers are all started from it.
    QString m_codex;
    QString m_home;
    // Tests pick threads by index and rely on what earlier tests did to them: 0 is steered while
    // it runs, 1 serves connection and effort, 2 is held by another process, 3 takes the plain
    // sends and 4 asks the question.
    QList<FixtureThread> m_threads;
    std::unique_ptr<MockModelServer> m_model;
    // Declared after the model, so that even without cleanupTestCase the owner is destroyed first
    // and the model it is configured to call outlives it.
    std::unique_ptr<ChildProcess> m_owner;

    // Starts one bridge process and returns its exit code and output. An empty input object means
    // nothing is passed as input, not "{}", and an empty home means the shared one. Each call is a
    // new process, so whatever a second call knows of a first came through the home, the owner or
    // the bridge's own files.
    BridgeRun run(const QStringList& args, const QJsonObject& input = {}, const QString& home = {}) {
        return runBridge(args,
                         input.isEmpty() ? QByteArray() : QJsonDocument(input).toJson(QJsonDocument::Compact),
                         home.isEmpty() ? m_home : home, m_codex);
    }

    // Unwraps the "progress" member of one bridge answer. A run that fails or gives no progress
    // yields an empty object, on which state predicates are false.
    QJsonObject progressOf(const QString& id) {
        return run({QStringLiteral("--thread"), id, QStringLiteral("--progress")})
            .object()
            .value(QStringLiteral("progress"))
            .toObject();
    }

    // Asks the bridge until the predicate holds on the thread's progress (the model answers within
    // milliseconds); the last answer either way.
    template <typename Pred> QJsonObject waitForProgress(const QString& id, Pred pred) {
        // Lives outside the lambda so that the last answer survives a timeout. The timeout itself
        // is not reported: callers compare the returned fields, and the failure then shows the
        // state the thread was really in.
        QJsonObject progress;
        waitUntil(
            [&] {
                progress = progressOf(id);
                return pred(progress);
            },
            20000);
        return progress;
    }

private slots:
    // Sets up what the tests share, in a fixed order: the model first, because its port goes into
    // the configuration, then the home with threads and configuration, and last the owner that
    // runs on that home. Skipping here skips every test in the class. Cleanup then meets null
    // pointers, which reset() accepts.
    void initTestCase() {
        m_codex = codexBinary();
        if (m_codex.isEmpty())
            QSKIP("the pinned Codex CLI is not installed (scripts/bootstrap installs it)");
        m_model = std::make_unique<MockModelServer>();
        const QString work = testsupport::testRoot() + QStringLiteral("/work");
        QDir().mkpath(work);
        // Tests index into this list up to 5, so the count must not shrink, and new threads belong
        // at the end.
        m_threads = mockModelThreads(6, work);
        // Recorded under the provider the user had before: still one of their threads.
        m_threads[5].provider = QStringLiteral("openai");
        m_home = testsupport::testRoot() + QStringLiteral("/codex");
        writeCodexHome(m_home, m_threads, mockModelConfig(m_model->port(), work));
        m_owner = startOwner(m_codex, m_home);
        QVERIFY(m_owner);
    }

    // Stops the owner before the model, so that the owner never runs with a configured model that
    // is already gone.
    void cleanupTestCase() {
        m_owner.reset();
        m_model.reset();
    }

    // Walks through the connection states from no owner at all to a thread held elsewhere. Answers
    // are compared as whole objects, so an extra or missing member fails as well as a wrong state.
    void connectionStatesFromTheirScenarios() {
        const QString id = m_threads.at(1).id;
        // No owner at all: a home without a control socket.
        const QString lonely = testsupport::testRoot() + QStringLiteral("/lonely");
        // The thread exists in this home, so the state can only come from the missing owner, not
        // from an unknown thread.
        writeCodexHome(lonely, {m_threads.at(1)});
        QCOMPARE(run({QStringLiteral("--connection"), id}, {}, lonely).object(),
                 (QJsonObject{{QStringLiteral("id"), id},
                              {QStringLiteral("state"), QStringLiteral("desktop_unavailable")}}));
        // The owner can take a thread it has not loaded. Asking changes nothing: the thread stays unloaded and
        // its time (the rollout's) stays; a stale lock file nobody holds does not count.
        const QString rollout = rolloutOf(m_home, id);
        // Must be read before the bridge is asked, since the test is whether asking touches the
        // file.
        const QDateTime before = QFileInfo(rollout).lastModified();
        QDir().mkpath(m_home + QStringLiteral("/thread-writer-locks"));
        testsupport::writeAll(m_home + QStringLiteral("/thread-writer-locks/") + id + QStringLiteral(".lock"),
                              {});
        QCOMPARE(
            run({QStringLiteral("--connection"), id}).object(),
            (QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("state"), QStringLiteral("ready")}}));
        QCOMPARE(QFileInfo(rollout).lastModified(), before);
        // Opened only after the bridge has answered. It asks the owner itself which threads are
        // loaded, so the check does not rest on the bridge's word.
        OwnerSession session(m_home);
        QVERIFY(session.connected());
        const std::optional<QJsonObject> loaded = session.call(QStringLiteral("thread/loaded/list"), {});
        QVERIFY(loaded);
        QVERIFY(!loaded->value(QStringLiteral("data")).toArray().contains(id));
        // A thread Codex does not know.
        const QString unknown = uuidV7(1764583200, 99);
        QCOMPARE(run({QStringLiteral("--connection"), unknown}).object(),
                 (QJsonObject{{QStringLiteral("id"), unknown},
                              {QStringLiteral("state"), QStringLiteral("owner_unavailable")}}));
        // Another process holds a thread the owner has not loaded.
        const QString held = m_threads.at(2).id;
        // Must stay alive until the bridge has been asked below, because the thread is held only
        // while this process runs. It is a local, so the hold ends with the test and later tests
        // can take the thread again.
        StdioAppServer holder(m_codex, m_home);
        const QJsonObject resumed =
            holder.call(QStringLiteral("thread/resume"),
                        {{QStringLiteral("threadId"), held}, {QStringLiteral("excludeTurns"), true}});
        // Without this check, a failed resume would leave the thread free, and the state compared
        // next would say nothing about a held thread.
        QVERIFY2(resumed.contains(QStringLiteral("result")), QJsonDocument(resumed).toJson().constData());
        QCOMPARE(run({QStringLiteral("--connection"), held}).object(),
                 (QJsonObject{{QStringLiteral("id"), held},
                              {QStringLiteral("state"), QStringLiteral("owner_unavailable")}}));
    }

    // Sends one request object with an image, verifies it and sends it again. The request id
    // inside it ties the three runs together, so the object must not be rebuilt between them.
    void sendThenVerifyAndNeverTwice() {
        const QString threadId = m_threads.at(3).id;
        const QString image = testsupport::testRoot() + QStringLiteral("/shot.png");
        const QByteArray png = QByteArray::fromBase64(
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
        testsupport::writeAll(image, png);
        // Hashed from the same bytes that were written to the file, because a send whose hash does
        // not match the file is refused.
        const QString imageSha =
            QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha256).toHex());
        const QString text = QStringLiteral("Please summarise the parser change.");
        const QJsonObject request{
            {QStringLiteral("threadId"), threadId},
            {QStringLiteral("requestId"), newUuid()},
            {QStringLiteral("text"), text},
            {QStringLiteral("attachments"),
             QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("shot.png")},
                                    {QStringLiteral("path"), image},
                                    {QStringLiteral("isImage"), true},
                                    {QStringLiteral("sha256"), imageSha}}}}};
        // Decodes the request as the bridge's input would be decoded, then compares its digest
        // with the one built by hand from text, path, hash and "image". The attachment's name and
        // the request id are not among the hashed parts.
        const QString expectedDigest =
            CodexSendRequest::fromJsonBytes(QJsonDocument(request).toJson()).value().digest();
        QCOMPARE(expectedDigest, digest(text, {{image, imageSha, QStringLiteral("image")}}));

        const BridgeRun sent = run({QStringLiteral("--send")}, request);
        QCOMPARE(sent.exitCode, 0);
        const QJsonObject receipt = sent.object();
        // Runs the bytes through the typed decoder as well, so a receipt that is valid JSON but
        // not a valid CodexSendReceipt fails here.
        QVERIFY(CodexSendReceipt::fromJsonBytes(sent.out).ok());
        QCOMPARE(receipt.value(QStringLiteral("threadId")).toString(), threadId);
        QCOMPARE(receipt.value(QStringLiteral("requestId")), request.value(QStringLiteral("requestId")));
        QCOMPARE(receipt.value(QStringLiteral("state")).toString(), QStringLiteral("confirmed"));
        QCOMPARE(receipt.value(QStringLiteral("sha256")).toString(), expectedDigest);
        const QString turnId = receipt.value(QStringLiteral("turnId")).toString();
        QVERIFY(!turnId.isEmpty());

        // A separate process that was not part of the send, so it has to find the message again.
        // It must name the same turn and also the item.
        const BridgeRun verified = run({QStringLiteral("--verify-send")}, request);
        QCOMPARE(verified.exitCode, 0);
        const QJsonObject check = verified.object();
        QVERIFY(CodexSendReceipt::fromJsonBytes(verified.out).ok());
        QCOMPARE(check.value(QStringLiteral("state")).toString(), QStringLiteral("confirmed"));
        QCOMPARE(check.value(QStringLiteral("sha256")).toString(), expectedDigest);
        QCOMPARE(check.value(QStringLiteral("turnId")).toString(), turnId);
        QVERIFY(!check.value(QStringLiteral("itemId")).toString().isEmpty());

        // The same request again is found, not sent: one turn, one model request.
        const BridgeRun again = run({QStringLiteral("--send")}, request);
        QCOMPARE(again.object().value(QStringLiteral("state")).toString(), QStringLiteral("confirmed"));
        QCOMPARE(again.object().value(QStringLiteral("turnId")).toString(), turnId);
        // Waiting for the end also makes the count below meaningful: a second turn started by the
        // repeated send would show here as another turn id or there as a second request.
        const QJsonObject done = waitForProgress(threadId, [&](const QJsonObject& p) {
            return p.value(QStringLiteral("state")) == QLatin1String("finished");
        });
        QCOMPARE(done.value(QStringLiteral("turnId")).toString(), turnId);
        QCOMPARE(done.value(QStringLiteral("lastState")).toString(), QStringLiteral("finished"));
        QCOMPARE(done.value(QStringLiteral("answer")).toObject().value(QStringLiteral("text")).toString(),
                 QStringLiteral("Mock answer to: ") + text);
        // Counted at the model, the one place a double delivery cannot hide behind a receipt that
        // repeats the first turn's id.
        QCOMPARE(m_model->requestsFor(text), 1);
        // The task record words the turn's end as its state is worded: what the app's readers know.
        const QJsonObject finished = taskIn(run({QStringLiteral("--tasks")}).object(), threadId);
        QCOMPARE(finished.value(QStringLiteral("state")).toString(), QStringLiteral("finished"));
        QCOMPARE(finished.value(QStringLiteral("lastState")).toString(), QStringLiteral("finished"));
        QCOMPARE(finished.value(QStringLiteral("turnId")).toString(), turnId);

        // A verify for a request that never went out says so.
        QJsonObject other = request;
        // Only the request id changes, so text, attachment and digest are those of a message that
        // was delivered. The rejection shows that a verify matches on the request id and not on
        // the content.
        other.insert(QStringLiteral("requestId"), newUuid());
        QCOMPARE(
            run({QStringLiteral("--verify-send")}, other).object().value(QStringLiteral("state")).toString(),
            QStringLiteral("rejected"));
    }

    // Follows one turn through three stages: held by the model, ended with an open question, and
    // answered. Nothing has released the model before this test, so the hold works without
    // rearm(), while later tests that hold a turn must rearm first.
    void liveStateQuestionsAndAnswer() {
        const QString threadId = m_threads.at(4).id;
        const QString text = QStringLiteral("HOLD-TURN then ASK-QUESTION");
        const QJsonObject request{{QStringLiteral("threadId"), threadId},
                                  {QStringLiteral("requestId"), newUuid()},
                                  {QStringLiteral("text"), text}};
        const BridgeRun sent = run({QStringLiteral("--send")}, request);
        QCOMPARE(sent.object().value(QStringLiteral("state")).toString(), QStringLiteral("confirmed"));
        const QString turnId = sent.object().value(QStringLiteral("turnId")).toString();

        // While the model holds its answer the owner reports the turn as running, with the note it streamed.
        BridgeRun tasks;
        QJsonObject task;
        // Polls until the streamed note has arrived, since the send is confirmed before the model
        // has said anything. The state alone could already be "working" without the note. `tasks`
        // keeps the last full answer for the checks that follow.
        waitUntil([&] {
            tasks = run({QStringLiteral("--tasks")});
            for (const QJsonValue& t : tasks.object().value(QStringLiteral("threads")).toArray()) {
                if (t.toObject().value(QStringLiteral("id")).toString() == threadId)
                    task = t.toObject();
            }
            return task.contains(QStringLiteral("progressText"));
        });
        // Counts every fixture thread, including the one recorded under another provider, so a
        // listing filtered by provider would come out one short.
        QCOMPARE(tasks.object().value(QStringLiteral("threads")).toArray().size(), m_threads.size());
        QCOMPARE(task.value(QStringLiteral("state")).toString(), QStringLiteral("working"));
        QCOMPARE(task.value(QStringLiteral("lastState")).toString(), QStringLiteral("working"));
        QVERIFY(!task.contains(QStringLiteral("syncState"))); // confirmed by the owner
        QCOMPARE(task.value(QStringLiteral("turnId")).toString(), turnId);
        QCOMPARE(task.value(QStringLiteral("progressText")).toString(),
                 QStringLiteral("Looking at the parser first."));
        // Read through the other verb, which must agree with the task list on state and turn and
        // must not offer an answer while the model is still holding it.
        const QJsonObject working = progressOf(threadId);
        QCOMPARE(working.value(QStringLiteral("state")).toString(), QStringLiteral("working"));
        QCOMPARE(working.value(QStringLiteral("turnId")).toString(), turnId);
        QVERIFY(!working.contains(QStringLiteral("answer")));

        // Nothing above may move below this line: once released, the turn runs to its end within
        // moments and "working" can no longer be observed.
        m_model->release();
        // The turn ends having asked: it waits for the user while the question is open.
        const QJsonObject asked = waitForProgress(threadId, [](const QJsonObject& p) {
            return p.value(QStringLiteral("state")) == QLatin1String("waiting");
        });
        // The two fields part here: `state` says what the thread needs now (waiting), `lastState`
        // how its turn ended (finished). For a request that blocks a running turn, lastState stays
        // "working" instead.
        QCOMPARE(asked.value(QStringLiteral("lastState")).toString(), QStringLiteral("finished"));
        const QJsonArray questions = asked.value(QStringLiteral("questions")).toArray();
        QCOMPARE(questions.size(), 1);
        const QJsonObject question = questions.first().toObject();
        // Decoded with the app's own type, because whether the question can be answered is decided
        // there, by supportsReply(), and not by a plain field of the JSON.
        const CodexResult<CodexProgress> decoded = CodexProgress::fromJson(asked);
        QVERIFY(decoded.ok());
        QVERIFY(decoded->questions.has_value() && decoded->questions->first().supportsReply());
        QCOMPARE(question.value(QStringLiteral("text")).toString(), QStringLiteral("Which colour?"));
        QCOMPARE(question.value(QStringLiteral("options")).toArray(),
                 (QJsonArray{QStringLiteral("Red"), QStringLiteral("Blue")}));
        // The question's id is a string that itself holds a JSON array of three parts, first the
        // kind of question, then the turn that asked. It has to be parsed a second time before its
        // parts can be compared.
        const QJsonArray id =
            QJsonDocument::fromJson(question.value(QStringLiteral("id")).toString().toUtf8()).array();
        QCOMPARE(id.size(), 3);
        QCOMPARE(id.at(0).toString(), QStringLiteral("request_user_input_async"));
        QCOMPARE(id.at(1).toString(), turnId);
        for (const QJsonValue& m : asked.value(QStringLiteral("messages")).toArray())
            QCOMPARE(m.toObject().value(QStringLiteral("turnId")).toString(), turnId);

        // An answer goes only to the turn that asked, while it is the latest and its question open.
        const auto answer = [&](const QJsonValue& questionTurn, const QString& text) {
            // Every call draws a new request id, so a refusal comes from the check on the question
            // and not from finding an earlier send. The turn is taken as a QJsonValue so that a
            // test can also pass something that is not a string.
            return run({QStringLiteral("--send")}, {{QStringLiteral("threadId"), threadId},
                                                    {QStringLiteral("requestId"), newUuid()},
                                                    {QStringLiteral("text"), text},
                                                    {QStringLiteral("questionTurnId"), questionTurn}});
        };
        // A proper UUID that names no turn of this thread. The refusal is a normal receipt with a
        // reason, not a failed run.
        const BridgeRun otherTurn = answer(newUuid(), QStringLiteral("Red for another turn"));
        QCOMPARE(otherTurn.object().value(QStringLiteral("state")).toString(), QStringLiteral("rejected"));
        QCOMPARE(otherTurn.object().value(QStringLiteral("reason")).toString(),
                 QStringLiteral("question_changed"));
        // Codex's turns are UUIDs: no other id can name the turn that asked.
        const BridgeRun notAnId = answer(QStringLiteral("turn-1"), QStringLiteral("Red for no turn"));
        QCOMPARE(notAnId.object().value(QStringLiteral("reason")).toString(),
                 QStringLiteral("question_changed"));
        // Unlike the wrong turns above, a value of the wrong type makes the run itself fail with
        // exit code 1.
        QCOMPARE(answer(1, QStringLiteral("Red for a number")).exitCode, 1); // no request of the app's
        const BridgeRun answered = answer(turnId, QStringLiteral("Red"));
        QCOMPARE(answered.object().value(QStringLiteral("state")).toString(), QStringLiteral("confirmed"));
        // The asking turn has already ended, so the answer opens a turn of its own. A message sent
        // while a turn is still running joins that turn instead.
        const QString answerTurn = answered.object().value(QStringLiteral("turnId")).toString();
        QVERIFY(!answerTurn.isEmpty() && answerTurn != turnId);
        // The owner already hosts the thread, so it tells this run nothing of the new message: the receipt
        // names the message as Codex lists it.
        QVERIFY(!answered.object().value(QStringLiteral("itemId")).toString().isEmpty());
        // The wait must come before the late answer below, so that the answer is judged against a
        // settled thread whose latest turn is the one that carried "Red".
        const QJsonObject after = waitForProgress(threadId, [](const QJsonObject& p) {
            return p.value(QStringLiteral("state")) == QLatin1String("finished");
        });
        QCOMPARE(after.value(QStringLiteral("turnId")).toString(), answerTurn);
        QVERIFY(!after.contains(QStringLiteral("questions")));
        // Once answered the question is no longer open: a second answer to it is refused, not sent.
        const BridgeRun again = answer(turnId, QStringLiteral("Blue after all"));
        QCOMPARE(again.object().value(QStringLiteral("reason")).toString(),
                 QStringLiteral("question_changed"));
        QCOMPARE(m_model->requestsFor(QStringLiteral("Red")), 1);
        // None of these counts can be negative, so a sum of zero proves that each refused text
        // stayed away from the model.
        QCOMPARE(m_model->requestsFor(QStringLiteral("Red for another turn")) +
                     m_model->requestsFor(QStringLiteral("Red for no turn")) +
                     m_model->requestsFor(QStringLiteral("Red for a number")) +
                     m_model->requestsFor(QStringLiteral("Blue after all")),
                 0);
    }

    // Shows the other outcome of a send: with a turn running, the second message gets the running
    // turn's id instead of a new one.
    void sendWhileRunningJoinsTheTurn() {
        // The live-state test released the model, and without arming it again the first turn would
        // end before the second message could reach it.
        m_model->rearm();
        const QString threadId = m_threads.at(0).id;
        const QJsonObject first{{QStringLiteral("threadId"), threadId},
                                {QStringLiteral("requestId"), newUuid()},
                                {QStringLiteral("text"), QStringLiteral("HOLD-TURN while I add more")}};
        const QString turnId =
            run({QStringLiteral("--send")}, first).object().value(QStringLiteral("turnId")).toString();
        QVERIFY(!turnId.isEmpty());
        // Waits for the first message of the held turn, so that the turn is visibly under way
        // before the second send. The result is not needed, only the delay.
        waitForProgress(threadId, [](const QJsonObject& p) {
            return !p.value(QStringLiteral("messages")).toArray().isEmpty();
        });
        // A reply while the turn runs steers it: same turn, delivered once.
        const QString text = QStringLiteral("Also look at the lexer.");
        const QJsonObject second{{QStringLiteral("threadId"), threadId},
                                 {QStringLiteral("requestId"), newUuid()},
                                 {QStringLiteral("text"), text}};
        const BridgeRun steered = run({QStringLiteral("--send")}, second);
        QCOMPARE(steered.object().value(QStringLiteral("state")).toString(), QStringLiteral("confirmed"));
        QCOMPARE(steered.object().value(QStringLiteral("turnId")).toString(), turnId);
        QVERIFY(!steered.object().value(QStringLiteral("itemId")).toString().isEmpty());
        m_model->release();
        const QJsonObject done = waitForProgress(threadId, [](const QJsonObject& p) {
            return p.value(QStringLiteral("state")) == QLatin1String("finished");
        });
        QCOMPARE(done.value(QStringLiteral("turnId")).toString(), turnId);
        // Verified after the turn has ended, when the message must be found in a finished turn
        // that holds two user messages. It must still be matched to its own request.
        const QJsonObject verified = run({QStringLiteral("--verify-send")}, second).object();
        QCOMPARE(verified.value(QStringLiteral("state")).toString(), QStringLiteral("confirmed"));
        QCOMPARE(verified.value(QStringLiteral("turnId")).toString(), turnId);
        // The count is taken after the end of the turn, when the model has had its chance to see
        // the added text.
        QCOMPARE(m_model->requestsFor(text), 1);
    }

    // Covers two refusals with different reasons. In both, the run gives a rejected receipt and
    // the count at the model shows that nothing went out.
    void sendsThatCannotBeDelivered() {
        const QString threadId = m_threads.at(3).id;
        // A file that changed since it was attached is not sent.
        const QString file = testsupport::testRoot() + QStringLiteral("/notes.txt");
        testsupport::writeAll(file, "changed after hashing");
        // This thread took a send in an earlier test and the file exists, so the refusal comes
        // from comparing the stated hash with the file's present content.
        const QJsonObject changed{
            {QStringLiteral("threadId"), threadId},
            {QStringLiteral("requestId"), newUuid()},
            {QStringLiteral("text"), QStringLiteral("See the notes.")},
            {QStringLiteral("attachments"),
             QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("notes.txt")},
                                    {QStringLiteral("path"), file},
                                    {QStringLiteral("isImage"), false},
                                    {QStringLiteral("sha256"), QString(64, u'0')}}}}};
        const QJsonObject refused = run({QStringLiteral("--send")}, changed).object();
        QCOMPARE(refused.value(QStringLiteral("state")).toString(), QStringLiteral("rejected"));
        QCOMPARE(refused.value(QStringLiteral("reason")).toString(),
                 QStringLiteral("attachment_unavailable"));
        QCOMPARE(m_model->requestsFor(QStringLiteral("See the notes.")), 0);
        // A thread another process holds cannot be taken in by the owner: the reason is the bare word the app
        // acts on.
        const QString held = m_threads.at(2).id;
        // A second holder is needed because the one in the connection test ended with that test.
        // It must live until the send has been refused.
        StdioAppServer holder(m_codex, m_home);
        QVERIFY(holder
                    .call(QStringLiteral("thread/resume"),
                          {{QStringLiteral("threadId"), held}, {QStringLiteral("excludeTurns"), true}})
                    .contains(QStringLiteral("result")));
        const QJsonObject toHeld{{QStringLiteral("threadId"), held},
                                 {QStringLiteral("requestId"), newUuid()},
                                 {QStringLiteral("text"), QStringLiteral("Anyone there?")}};
        const QJsonObject heldReceipt = run({QStringLiteral("--send")}, toHeld).object();
        QCOMPARE(heldReceipt.value(QStringLiteral("state")).toString(), QStringLiteral("rejected"));
        QCOMPARE(heldReceipt.value(QStringLiteral("reason")).toString(), QStringLiteral("owner_unavailable"));
        QCOMPARE(m_model->requestsFor(QStringLiteral("Anyone there?")), 0);
    }

    // Changes the effort of a thread that is loaded in the owner, then reads it back in a separate
    // run to show that the change outlived the process that made it.
    void effortOfAThreadTheOwnerHosts() {
        const FixtureThread& f = m_threads.at(1);
        OwnerSession session(m_home);
        QVERIFY(session.connected());
        // Makes the owner load the thread. `session` stays open to the end of the test, so the
        // thread has a connected client while its effort is changed.
        QVERIFY(session.call(QStringLiteral("thread/resume"),
                             {{QStringLiteral("threadId"), f.id}, {QStringLiteral("excludeTurns"), true}}));
        // The expected model and effort are those the fixture recorded for the thread, so the
        // request starts from its real settings.
        const QJsonObject request{{QStringLiteral("threadId"), f.id},
                                  {QStringLiteral("expectedModel"), f.model},
                                  {QStringLiteral("expectedEffort"), f.effort},
                                  {QStringLiteral("effort"), QStringLiteral("medium")}};
        const BridgeRun set = run({QStringLiteral("--set-effort")}, request);
        QCOMPARE(set.exitCode, 0);
        QCOMPARE(set.object().value(QStringLiteral("effectiveReasoningEffort")).toString(),
                 QStringLiteral("medium"));
        QCOMPARE(run({QStringLiteral("--effort-state"), f.id})
                     .object()
                     .value(QStringLiteral("reasoningEffort"))
                     .toString(),
                 QStringLiteral("medium"));
    }

    // Takes one request through its whole life: created, created again, verified, started, started
    // again. Every step passes the same object, and the state may move only from "created" to
    // "confirmed".
    void createNewOnceAndStartOnce() {
        const QString text = QStringLiteral("Start a new session about the lexer.");
        const QJsonObject request = newSessionRequest(QString(), text, false, QString());
        const BridgeRun created = run({QStringLiteral("--create-new")}, request);
        QCOMPARE(created.exitCode, 0);
        const QJsonObject receipt = created.object();
        QCOMPARE(receipt.value(QStringLiteral("requestId")), request.value(QStringLiteral("requestId")));
        QCOMPARE(receipt.value(QStringLiteral("state")).toString(), QStringLiteral("created"));
        const QString threadId = receipt.value(QStringLiteral("threadId")).toString();
        QVERIFY(QUuid::fromString(threadId).isNull() == false);

        // Same request id, so the run must return the thread of the first run. A second thread
        // would show here as another id and in the count of listed threads at the end.
        const BridgeRun repeat = run({QStringLiteral("--create-new")}, request);
        QCOMPARE(repeat.object().value(QStringLiteral("threadId")).toString(), threadId);
        QCOMPARE(repeat.object().value(QStringLiteral("state")).toString(), QStringLiteral("created"));
        QCOMPARE(
            run({QStringLiteral("--verify-new")}, request).object().value(QStringLiteral("state")).toString(),
            QStringLiteral("created"));
        // A session that exists but has no message yet must already count as one the owner can
        // take.
        QCOMPARE(run({QStringLiteral("--connection"), threadId})
                     .object()
                     .value(QStringLiteral("state"))
                     .toString(),
                 QStringLiteral("ready"));

        // Takes the creation request again rather than a thread id. Its receipt carries the first
        // message's send receipt nested under "delivery", so digest, turn and item are read from
        // there.
        const BridgeRun started = run({QStringLiteral("--start-new")}, request);
        QCOMPARE(started.exitCode, 0);
        QCOMPARE(started.object().value(QStringLiteral("state")).toString(), QStringLiteral("confirmed"));
        const QJsonObject delivery = started.object().value(QStringLiteral("delivery")).toObject();
        QCOMPARE(delivery.value(QStringLiteral("sha256")).toString(), digest(text));
        const QString turnId = delivery.value(QStringLiteral("turnId")).toString();
        QVERIFY(!turnId.isEmpty());
        // Another run created the thread, so the owner tells this one nothing of the first message: the
        // receipt names the message as Codex lists it.
        QVERIFY(!delivery.value(QStringLiteral("itemId")).toString().isEmpty());
        // Starting twice must return the first turn. A new turn id would mean that the first
        // message was delivered twice.
        QCOMPARE(run({QStringLiteral("--start-new")}, request)
                     .object()
                     .value(QStringLiteral("delivery"))
                     .toObject()
                     .value(QStringLiteral("turnId"))
                     .toString(),
                 turnId);
        // Asked after the start, both the create and the verify report "confirmed": they give how
        // far the request has come, not what their own verb did.
        QCOMPARE(
            run({QStringLiteral("--create-new")}, request).object().value(QStringLiteral("state")).toString(),
            QStringLiteral("confirmed"));
        QCOMPARE(
            run({QStringLiteral("--verify-new")}, request).object().value(QStringLiteral("state")).toString(),
            QStringLiteral("confirmed"));
        // The model has to have been asked before its requests are counted, or a late second
        // request would be missed.
        waitForProgress(threadId, [](const QJsonObject& p) {
            return p.value(QStringLiteral("state")) == QLatin1String("finished");
        });
        QCOMPARE(m_model->requestsFor(text), 1);

        // One session: the listing holds exactly one thread made for this request.
        int made = 0;
        // The new session is listed under its first message as its name, so counting that name
        // counts the sessions made for this text. The run without arguments gives the plain
        // listing.
        for (const QJsonValue& t : run({}).object().value(QStringLiteral("threads")).toArray())
            made += t.toObject().value(QStringLiteral("name")).toString() == text ? 1 : 0;
        QCOMPARE(made, 1);

        // A model the list does not offer is refused before anything is made.
        QJsonObject wrong = request;
        wrong.insert(QStringLiteral("requestId"), newUuid());
        // The effort is the only setting that differs from the accepted request. The fresh request
        // id above keeps the run from simply finding the session that already exists.
        wrong.insert(QStringLiteral("effort"), QStringLiteral("bogus"));
        QCOMPARE(
            run({QStringLiteral("--create-new")}, wrong).object().value(QStringLiteral("state")).toString(),
            QStringLiteral("rejected"));
    }

    // Builds a small repository with a second branch, registers it as a project and asks for a
    // session on that branch in a worktree of its own.
    void createInANewWorktreeOfTheProject() {
        const QString repo = testsupport::testRoot() + QStringLiteral("/repo");
        QDir().mkpath(repo);
        // The order is fixed: a branch needs a commit to point to, so the empty commit comes
        // before `git branch`. The identity is given on the command line, so the test does not
        // depend on the machine's git settings. "main" stays checked out, which leaves "feature"
        // free, as git does not check out one branch in two worktrees.
        for (const QStringList& args :
             {QStringList{QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"),
                          QStringLiteral("main")},
              QStringList{QStringLiteral("-c"), QStringLiteral("user.name=t"), QStringLiteral("-c"),
                          QStringLiteral("user.email=t@t"), QStringLiteral("commit"), QStringLiteral("-q"),
                          QStringLiteral("--allow-empty"), QStringLiteral("-m"), QStringLiteral("x")},
              QStringList{QStringLiteral("branch"), QStringLiteral("feature")}})
            QCOMPARE(QProcess::execute(QStringLiteral("git"), QStringList{QStringLiteral("-C"), repo} + args),
                     0);
        QString projectId;
        {
            // The inner scope ends this app-server as soon as the project is made, so the bridge
            // runs that follow find the project through the shared home and not through this
            // process.
            StdioAppServer server(m_codex, m_home);
            projectId =
                server
                    .call(QStringLiteral("project/create"),
                          {{QStringLiteral("name"), QStringLiteral("Repo")},
                           {QStringLiteral("roots"), QJsonArray{QJsonObject{{QStringLiteral("path"), repo}}}},
                           {QStringLiteral("idempotencyKey"), QStringLiteral("repo")}})
                    .value(QStringLiteral("result"))
                    .toObject()
                    .value(QStringLiteral("project"))
                    .toObject()
                    .value(QStringLiteral("id"))
                    .toString();
        }
        QVERIFY(!projectId.isEmpty());
        const QJsonObject request = newSessionRequest(
            projectId, QStringLiteral("Work on the feature branch."), true, QStringLiteral("feature"));
        const QJsonObject receipt = run({QStringLiteral("--create-new")}, request).object();
        QCOMPARE(receipt.value(QStringLiteral("state")).toString(), QStringLiteral("created"));
        const QString cwd = receipt.value(QStringLiteral("cwd")).toString();
        // A directory other than the repository itself is not enough proof of a worktree, so git
        // is asked for its own list as well.
        QVERIFY(cwd != repo && QFileInfo(cwd).isDir());
        QProcess git;
        // The porcelain format prints one line "worktree <path>" for each tree, which is the text
        // looked for below.
        git.start(QStringLiteral("git"), {QStringLiteral("-C"), repo, QStringLiteral("worktree"),
                                          QStringLiteral("list"), QStringLiteral("--porcelain")});
        QVERIFY(git.waitForFinished());
        QVERIFY(QString::fromUtf8(git.readAllStandardOutput()).contains(QStringLiteral("worktree ") + cwd));
        // The repeat finds the same session and worktree.
        const QJsonObject again = run({QStringLiteral("--create-new")}, request).object();
        QCOMPARE(again.value(QStringLiteral("threadId")), receipt.value(QStringLiteral("threadId")));
        QCOMPARE(again.value(QStringLiteral("cwd")).toString(), cwd);
    }

    // Without an owner nothing can host a turn: sends and creations are refused, not made in a private
    // app-server that would end them on exit, and only verifications answer.
    void withoutAnOwnerNothingIsCreatedOrSent() {
        // The thread and a copy of the shared configuration are there, so the mock model could be
        // reached. Only the running owner is missing, and the refusals below can be put down to
        // that.
        const QString home = testsupport::testRoot() + QStringLiteral("/no-owner");
        writeCodexHome(home, {m_threads.at(3)},
                       testsupport::readAll(m_home + QStringLiteral("/config.toml")));
        QCOMPARE(rolloutCount(home), 1);

        const QString sendText = QStringLiteral("A reply with nobody to host it.");
        const QJsonObject send{{QStringLiteral("threadId"), m_threads.at(3).id},
                               {QStringLiteral("requestId"), newUuid()},
                               {QStringLiteral("text"), sendText}};
        // A send without an owner still succeeds as a run: exit code 0 and a valid receipt that
        // says rejected. Creation, below, fails as a run instead.
        const BridgeRun sent = run({QStringLiteral("--send")}, send, home);
        QCOMPARE(sent.exitCode, 0);
        QVERIFY(CodexSendReceipt::fromJsonBytes(sent.out).ok());
        QCOMPARE(sent.object().value(QStringLiteral("state")).toString(), QStringLiteral("rejected"));
        QCOMPARE(sent.object().value(QStringLiteral("reason")).toString(),
                 QStringLiteral("desktop_unavailable"));

        const QString createText = QStringLiteral("A session asked for without an owner.");
        const QJsonObject request = newSessionRequest(QString(), createText, false, QString());
        // Both verbs must fail before they print any receipt, so a caller that reads the output
        // cannot take it for a session. The reason goes to the error output only.
        for (const QString& verb : {QStringLiteral("--create-new"), QStringLiteral("--start-new")}) {
            const BridgeRun refused = run({verb}, request, home);
            QVERIFY2(refused.exitCode == 1, qPrintable(verb));
            QVERIFY(refused.out.isEmpty());
            QVERIFY2(refused.err.contains("initialize unavailable"), refused.err.constData());
        }
        const BridgeRun verified = run({QStringLiteral("--verify-new")}, request, home);
        QCOMPARE(verified.exitCode, 0);
        QCOMPARE(verified.object().value(QStringLiteral("state")).toString(), QStringLiteral("rejected"));

        // Nothing was made: no new thread, no rollout, no model request.
        QCOMPARE(run({}, {}, home).object().value(QStringLiteral("threads")).toArray().size(), 1);
        QCOMPARE(rolloutCount(home), 1);
        QCOMPARE(m_model->requestsFor(createText), 0);
        QCOMPARE(m_model->requestsFor(sendText), 0);
    }

    // A watch waits as an idle client of the owner, which tells every client of a change to threads: started
    // after a settled poll, it ends when the owner tells of one; with no kept poll to watch it ends at once. A
    // watch for a running turn's end ("--turn-end") ends when the owner tells its idle clients the thread is no
    // longer active (they are not told turn/completed), not minutes later at the end of its run.
    void aWatchEndsAtTheNextChange_data() {
        // Each row names the event that should end the watch. The test picks its setup and its
        // trigger by comparing these strings, so a new row needs a branch there too.
        QTest::addColumn<QString>("change");
        QTest::newRow("renamed through the owner") << "rename";
        QTest::newRow("a turn run through the owner") << "turn";
        QTest::newRow("nothing kept to watch") << "none kept";
        QTest::newRow("the running turn ends") << "turn end";
    }

    void aWatchEndsAtTheNextChange() {
        // Each row gets its own home, owner and cache. With a shared owner, a change made by
        // another test could end the watch and pass for the one under test. The static counter
        // keeps the directories apart, since one function runs for all rows.
        QFETCH(QString, change);
        static int homes = 0;
        const QString root = testsupport::testRoot() + QStringLiteral("/watch-%1").arg(++homes);
        const QString home = root + QStringLiteral("/codex");
        const QString work = testsupport::testRoot() + QStringLiteral("/work");
        const QList<FixtureThread> threads = mockModelThreads(3, work);
        writeCodexHome(home, threads, mockModelConfig(m_model->port(), work));
        std::unique_ptr<ChildProcess> owner = startOwner(m_codex, home);
        QVERIFY(owner);
        // The poll and the watch are given the same cache directory, because the watch starts from
        // what the poll kept there. In the row without a poll this directory is fresh, so there is
        // nothing to watch.
        QProcessEnvironment cache;
        cache.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
        const QString id = threads.at(1).id;
        const bool turnEnd = change == QLatin1String("turn end");
        // Declared after `owner`, so it runs before the owner is destroyed and no turn is still
        // held when the owner goes.
        const auto release =
            qScopeGuard([this] { m_model->release(); }); // a held turn goes on after a failure
        if (turnEnd) {
            // Earlier tests and rows have released the model, so it must be armed before the send
            // or the turn would end before the watch begins.
            m_model->rearm();
            const QJsonObject send{
                {QStringLiteral("threadId"), id},
                {QStringLiteral("requestId"), newUuid()},
                {QStringLiteral("text"), QStringLiteral("HOLD-TURN until the watch waits")}};
            QCOMPARE(run({QStringLiteral("--send")}, send, home).object().value(QStringLiteral("state")),
                     QJsonValue(QStringLiteral("confirmed")));
        }
        // The poll has to come after the send and before the watch. For the turn-end row it must
        // already have seen the turn as working, which is checked here, because that running turn
        // is what the watch waits on.
        if (change != QLatin1String("none kept")) {
            const BridgeRun polled = runBridge({QStringLiteral("--tasks")}, {}, home, m_codex, cache);
            QCOMPARE(polled.exitCode, 0);
            QCOMPARE(polled.object().value(QStringLiteral("threads")).toArray().size(), threads.size());
            if (turnEnd)
                QCOMPARE(taskIn(polled.object(), id).value(QStringLiteral("state")),
                         QJsonValue(QStringLiteral("working")));
        }
        // Takes the watch's log through its file handle, so the test can read by name what the
        // running process has written. The file stays open for as long as the watch may write to
        // it.
        QFile log(root + QStringLiteral("/watch.log"));
        QVERIFY(log.open(QIODevice::ReadWrite));
        QStringList watchArguments{QStringLiteral("--watch-tasks")};
        if (turnEnd)
            watchArguments << QStringLiteral("--turn-end");
        std::unique_ptr<ChildProcess> watch = startBridge(watchArguments, home, m_codex, cache, log.handle());
        QVERIFY(watch);
        // The deadline is the present moment, so this asks whether the process has ended without
        // blocking, and can serve as a polling predicate.
        const auto ended = [&] { return watch->waitForExit(ChildProcess::Clock::now()).has_value(); };
        if (change == QLatin1String("none kept")) {
            QVERIFY(waitUntil(ended, 30000));
            return;
        }
        // Waiting: the change is told, not found by its first look at the owner.
        QVERIFY2(waitUntil([&] { return testsupport::readAll(log.fileName()).contains("watching"); }, 30000),
                 testsupport::readAll(log.fileName()).constData());
        // A watch that reported waiting and then ended by itself would otherwise look as if the
        // change below had ended it.
        QVERIFY(!ended());
        // Makes just the one change the row is about. The rename and the send go through other
        // bridge processes, so the watch can hear of them only from the owner.
        if (turnEnd) {
            m_model->release();
        } else if (change == QLatin1String("rename")) {
            const QJsonObject rename{{QStringLiteral("threadId"), id},
                                     {QStringLiteral("name"), QStringLiteral("Renamed while watched")}};
            QCOMPARE(run({QStringLiteral("--rename")}, rename, home).exitCode, 0);
        } else {
            const QJsonObject send{{QStringLiteral("threadId"), id},
                                   {QStringLiteral("requestId"), newUuid()},
                                   {QStringLiteral("text"), QStringLiteral("A turn while watched.")}};
            QCOMPARE(run({QStringLiteral("--send")}, send, home).object().value(QStringLiteral("state")),
                     QJsonValue(QStringLiteral("confirmed")));
        }
        // The end must come within this limit after the change, and with exit code 0, so a watch
        // that crashed does not pass for one that was told.
        QVERIFY(waitUntil(ended, 30000));
        QCOMPARE(watch->end().code, 0);
    }

    // A turn Codex holds on a request it gives only to the session that started the turn: the task waits, and
    // its progress names the request as a question this app cannot answer (a blocking question with its words,
    // read from the rollout); once that session answers, the turn goes on and finishes. The bridge itself never
    // resumes the thread or answers.
    void waitsOnARequestOfItsSession_data() {
        // One flag chooses the prompt, the request to wait for, the expected question and the
        // shape of the reply, so the two rows run the same steps.
        QTest::addColumn<bool>("approval");
        QTest::newRow("a command to approve") << true;
        QTest::newRow("a blocking question") << false;
    }

    void waitsOnARequestOfItsSession() {
        QFETCH(bool, approval);
        const QString work = testsupport::testRoot() + QStringLiteral("/work");
        // This session must start the turn itself and stay connected, because Codex sends the
        // request only to the session that did. The bridge runs below are other clients and see
        // just the effect.
        OwnerSession session(m_home);
        QVERIFY(session.connected());
        const QString threadId = session.startThread(work);
        QVERIFY(!threadId.isEmpty());
        const QString turnId = session.startTurn(
            threadId, approval ? QStringLiteral("RUN-EXEC please") : QStringLiteral("ASK-BLOCKING please"),
            !approval);
        QVERIFY(!turnId.isEmpty());
        // Taken before the bridge is asked, which proves that the request is pending. It stays
        // unanswered until respond() below, so the waiting state cannot pass while it is being
        // checked.
        const QJsonObject request =
            session.takeRequest(approval ? QStringLiteral("item/commandExecution/requestApproval")
                                         : QStringLiteral("item/tool/requestUserInput"));
        QVERIFY(!request.isEmpty());

        const QJsonObject task = taskIn(run({QStringLiteral("--tasks")}).object(), threadId);
        QCOMPARE(task.value(QStringLiteral("state")).toString(), QStringLiteral("waiting"));
        // The turn has not ended, so lastState stays "working" while state is "waiting". After the
        // asynchronous question in the live-state test it is "finished".
        QCOMPARE(task.value(QStringLiteral("lastState")).toString(), QStringLiteral("working"));
        QVERIFY(!task.contains(QStringLiteral("syncState")));
        const QJsonObject waiting = progressOf(threadId);
        QCOMPARE(waiting.value(QStringLiteral("state")).toString(), QStringLiteral("waiting"));
        QCOMPARE(waiting.value(QStringLiteral("turnId")).toString(), turnId);
        const CodexResult<CodexProgress> decoded = CodexProgress::fromJson(waiting);
        QVERIFY(decoded.ok());
        QVERIFY(decoded->questions && decoded->questions->size() == 1);
        const CodexQuestion& question = decoded->questions->first();
        // Here the turn itself is blocked on the reply, so a new message cannot answer it and the
        // question must be shown without a way to reply.
        QVERIFY(!question.supportsReply());
        const QJsonArray id = QJsonDocument::fromJson(question.id.toUtf8()).array();
        // The first part of the id tells the two cases apart: an approval is named by the waiting
        // state, a question by the tool that asked it. The second part is the turn in both.
        QCOMPARE(id.at(0).toString(),
                 approval ? QStringLiteral("waitingOnApproval") : QStringLiteral("request_user_input"));
        QCOMPARE(id.at(1).toString(), turnId);
        // An approval has no words or choices to show, so both are empty. Only the blocking
        // question brings its text and options along.
        QCOMPARE(question.text, approval ? QString() : QStringLiteral("Which colour?"));
        QCOMPARE(question.options, approval ? QStringList() : (QStringList{"Red", "Blue"}));

        // Each kind of request has its own reply: a decision for the command, and for the question
        // a map from question id to a list of answers, here colour to Red.
        const QJsonObject answer =
            approval ? QJsonObject{{QStringLiteral("decision"), QStringLiteral("accept")}}
                     : QJsonObject{{QStringLiteral("answers"),
                                    QJsonObject{{QStringLiteral("colour"),
                                                 QJsonObject{{QStringLiteral("answers"),
                                                              QJsonArray{QStringLiteral("Red")}}}}}}};
        // The reply must carry the id of the request taken above, as that is how the owner matches
        // it to the blocked turn.
        QVERIFY(session.respond(request.value(QStringLiteral("id")), answer));
        const QJsonObject after = waitForProgress(threadId, [](const QJsonObject& p) {
            return p.value(QStringLiteral("state")) == QLatin1String("finished");
        });
        QCOMPARE(after.value(QStringLiteral("state")).toString(), QStringLiteral("finished"));
        QCOMPARE(after.value(QStringLiteral("turnId")).toString(), turnId);
        QVERIFY(!after.contains(QStringLiteral("questions")));
        QCOMPARE(taskIn(run({QStringLiteral("--tasks")}).object(), threadId).value(QStringLiteral("state")),
                 QJsonValue(QStringLiteral("finished")));
        if (approval) {
            // The command ran in the turn: Codex recorded its end (written beside the turn's, not always before
            // the finished state can be read), it succeeded and made its folder.
            CommandRecord record;
            // An empty `ended` means that no whole command end has been read yet, so the rollout
            // is read again until one appears or the wait runs out. The checks below then fail
            // with the recorded lines as their message.
            waitUntil([&] {
                record = commandRecord(rolloutOf(m_home, threadId));
                return !record.ended.isEmpty();
            });
            const QByteArray what = "Codex's record of the command:\n" + record.lines.toUtf8();
            QVERIFY2(record.ended.value(QStringLiteral("status")) == QJsonValue(QStringLiteral("completed")),
                     what.constData());
            // Compared as a JSON value on purpose: a missing exit code is undefined and fails,
            // whereas toInt() would turn it into 0 and look like success.
            QVERIFY2(record.ended.value(QStringLiteral("exit_code")) == QJsonValue(0), what.constData());
            // The folder is the command's effect on disk, proof apart from the rollout that it
            // really ran after the approval.
            QVERIFY2(QFileInfo(work + QStringLiteral("/approval-probe")).isDir(), what.constData());
        }
    }
};

// Runs the class on a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCodexBridgeOwner)
#include "test_codex_bridge_owner.moc"
