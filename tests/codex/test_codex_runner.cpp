#include "BridgeFixture.h"
#include "platform/DataFolder.h"
#include "platform/Defaults.h"
#include "platform/codex/CodexCliLocator.h"
#include "platform/codex/CodexVerbs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace bridgefixture;
using Kind = CodexError::Kind;

namespace {

// The general time-out for the tests that let a run time out. bounds() doubles it for creations
// unless told otherwise, so 1200 gives them 2400 ms.
constexpr int kTimeoutMs = 1200;
// The wait between asking a run to stop and killing it. boundedRuns also expects it as the wait
// for output that a leftover child keeps open.
constexpr int kGraceMs = 500;
// How much later than its bound a run may end on a loaded machine (a sanitizer build, a parallel suite). Far
// below the 30 s or more the stand-in would run if nothing ended it, so the ceiling still shows it was ended;
// the lower bounds show when.
constexpr int kSlackMs = 10000;
// A wait for something that comes in milliseconds unless it never comes.
constexpr int kEventMs = 30000;

// Long enough that a slow start on a busy machine never looks like a time-out.
CodexBridgeRunner::Timings generous() {
    // In order: the general time-out, the time-out of --create-new, and the grace. The grace stays
    // short so that a run ignoring SIGTERM is still killed after half a second.
    return {std::chrono::milliseconds(30000), std::chrono::milliseconds(30000),
            std::chrono::milliseconds(kGraceMs)};
}

// A run of verb alone ("" is the full read), with an operand where the table asks for one.
QStringList runOf(const QString& verb) {
    // The full read has no arguments at all, which is not the same as one empty argument.
    if (verb.isEmpty())
        return {};
    // find() may yield null for a name outside the table; such a verb is then passed alone.
    const CodexVerbs::Verb* named = CodexVerbs::find(verb);
    if (named && named->operand != CodexVerbs::Operand::None)
        return {verb, QStringLiteral("id-1")};
    return {verb};
}

// A call started now and finished later; the result lands in *out.
struct Pending {
    // Empty until the call is over, so tests poll has_value() to learn that it ended.
    std::optional<CodexResult<QByteArray>> result;
    // Read from the test's own clock, so it can be set against other readings of that clock; -1
    // until the call is over.
    qint64 finishedAtMs = -1;
};

// A coroutine that starts running as soon as it is called. Its parameters are taken by value
// because the frame outlives the caller's expression, and the shared Pending stays valid for
// whichever side lets go last. The clock is a plain pointer and must outlive the call.
QCoro::Task<void> start(QStringList arguments, std::optional<QByteArray> input, bool cancellable,
                        std::shared_ptr<CodexCancelToken> task, std::shared_ptr<Pending> out,
                        QElapsedTimer* clock) {
    // The generous time-outs ensure that an early end comes from the scenario or the token, not
    // from a slow machine.
    CodexResult<QByteArray> r = co_await CodexBridgeRunner::run(requestOf(arguments), input, cancellable,
                                                                fakeBridge(), task, generous());
    // Nothing suspends between these two assignments, so a test that sees a result also sees its
    // finishing time.
    out->result = std::move(r);
    out->finishedAtMs = clock->elapsed();
}

// One call per verb ("" is the full read), all started at once.
struct Batch {
    // Entry i of both lists belongs to verb i of the list given to startEach().
    QList<std::shared_ptr<Pending>> pending;
    std::vector<QCoro::Task<void>> calls;
};

// Makes the calls in list order without waiting between them. That order is what
// oneQueueRunsOneAfterAnother later expects to find in the recorded runs.
Batch startEach(const QStringList& verbs, QElapsedTimer* clock) {
    Batch batch;
    for (const QString& v : verbs) {
        batch.pending << std::make_shared<Pending>();
        // The empty token means that nothing can cancel these calls, although they are marked
        // cancellable.
        batch.calls.push_back(start(runOf(v), std::nullopt, true, {}, batch.pending.last(), clock));
    }
    return batch;
}

// Our own child is reaped (waitpid knows it no more) and no longer runs.
bool reaped(pid_t pid) {
    // With WNOHANG a running child gives 0 and an exited but uncollected one gives its pid, so
    // both count as not reaped. In the second case this very call collects the child, and asking
    // again would give a different answer. A process that is not our direct child also gives
    // ECHILD, so the answer means something only for pids the runner started.
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Builds one scenario entry. A key given twice keeps its last value, as QJsonObject::insert
// replaces.
QJsonObject action(std::initializer_list<QPair<QString, QJsonValue>> pairs) {
    QJsonObject o;
    for (const auto& p : pairs)
        o.insert(p.first, p.second);
    return o;
}

// Short bounds for the tests of the time-outs themselves.
CodexBridgeRunner::Timings bounds(int timeoutMs, int createNewMs = 0) {
    // A creation bound of 0 stands for twice the general one: bounds(1200) gives 1200, 2400 and
    // 500 ms.
    return {std::chrono::milliseconds(timeoutMs),
            std::chrono::milliseconds(createNewMs > 0 ? createNewMs : 2 * timeoutMs),
            std::chrono::milliseconds(kGraceMs)};
}

// One call through the fake bridge within the given bounds, waited for.
CodexResult<QByteArray> runWithin(const CodexBridgeRunner::Timings& timings, const QStringList& arguments,
                                  std::optional<QByteArray> input = std::nullopt, bool cancellable = true,
                                  std::shared_ptr<CodexCancelToken> task = {}) {
    // Control returns only with the result, so a token meant to be cancelled beforehand must be
    // cancelled before this call; cancelling in mid-run needs start().
    return run(arguments, std::move(input), cancellable, std::move(task), timings);
}

} // namespace

// QTest calls the private slots in order, and a slot ending in _data fills the table for the slot
// it is named after, which then runs once per row.
class TestCodexRunner : public QObject {
    Q_OBJECT
private slots:
    // The same cancelled token is used twice: it stops a cancellable call before any process
    // exists, and has no effect on one that is not cancellable.
    void alreadyCancelledStartsNothing() {
        const QString marker = testsupport::testRoot() + QStringLiteral("/marker");
        // The "*" entry answers verbs that have no entry of their own, here both --tasks and
        // --send.
        setScenario({{"*", action({{"marker", marker}, {"stdout", QJsonObject{{"ok", true}}}})}});
        auto task = CodexCancelToken::create();
        task->cancel();
        const auto cancelled = runWithin(generous(), {QStringLiteral("--tasks")}, std::nullopt, true, task);
        QCOMPARE(outcome(cancelled), QStringLiteral("cancelled"));
        // Two independent signs that nothing was launched: the marker file is absent and no run
        // was recorded.
        QVERIFY(!QFile::exists(marker));
        QVERIFY(runs().isEmpty());

        // A call that is not cancellable runs all the same.
        const auto sent = runWithin(generous(), {QStringLiteral("--send")}, QByteArray("{}"), false, task);
        QCOMPARE(outcome(sent), QStringLiteral("ok"));
        QCOMPARE(sent.value(), QByteArray(R"({"ok":true})"));
    }

    // The first two rows differ only in whether SIGTERM is obeyed, which decides if the grace has
    // to pass. The third cancels a call that is not cancellable and expects its full output.
    void cancellingMidRun_data() {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<bool>("cancellable");
        QTest::addColumn<bool>("ignoreTerm");
        QTest::addColumn<QString>("expected");
        QTest::newRow("cancellable read is killed") << "--thread" << true << false << "cancelled";
        QTest::newRow("cancellable read ignoring SIGTERM is killed after the grace")
            << "--thread" << true << true << "cancelled";
        QTest::newRow("send runs to completion") << "--send" << false << false << "ok";
    }
    void cancellingMidRun() {
        QFETCH(QString, verb);
        QFETCH(bool, cancellable);
        QFETCH(bool, ignoreTerm);
        QFETCH(QString, expected);
        // Set as output in all the rows, but only the send lives long enough to have it returned.
        const QJsonObject receipt{
            {"threadId", "t"}, {"requestId", "r"}, {"sha256", "s"}, {"state", "confirmed"}};
        // The cancellable run would sleep far past the test; the send finishes 600 ms after it starts.
        const int sleep = cancellable ? 30000 : 600;
        setScenario({{verb, action({{"sleepMs", sleep}, {"ignoreTerm", ignoreTerm}, {"stdout", receipt}})}});
        QElapsedTimer clock;
        clock.start();
        auto task = CodexCancelToken::create();
        auto pending = std::make_shared<Pending>();
        QCoro::Task<void> call = start(runOf(verb), QByteArray("{}"), cancellable, task, pending, &clock);
        QTRY_COMPARE_WITH_TIMEOUT(runs().size(), 1, kEventMs);
        // Read before cancel(), so the measured time covers the whole shutdown.
        const qint64 cancelledAt = clock.elapsed();
        task->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(pending->result.has_value(), kEventMs);
        QCOMPARE(outcome(*pending->result), expected);
        if (expected == QLatin1String("ok")) {
            QCOMPARE(json(pending->result->value()), receipt);
        } else {
            // Time from cancelling to the result. A run that obeys SIGTERM must end within 10000
            // ms; one that ignores it must take between 450 and 10500 ms, the low end being the
            // grace less 50 ms of tolerance.
            const qint64 took = pending->finishedAtMs - cancelledAt;
            QVERIFY2(took < (ignoreTerm ? kGraceMs : 0) + kSlackMs, qPrintable(QString::number(took)));
            if (ignoreTerm)
                QVERIFY2(took >= kGraceMs - 50, qPrintable(QString::number(took)));
        }
        // Checked once, without retrying: by the time the result is delivered the process must
        // already have been collected.
        QVERIFY(reaped(pid_t(runs().first().value("pid").toInteger())));
    }

    void queuesRunSideBySide() {
        // Each of the four queues' runs waits for the others' markers: they can only all succeed together.
        const QString root = testsupport::testRoot();
        // One verb from each queue. Two verbs of the same queue would block here, as the first
        // would wait for the marker of a run that cannot start before it ends.
        const QStringList verbs{"--tasks", "--connection", "--effort-state", "--thread"};
        // The complete list goes to all four runs, so each waits for its own marker as well as for
        // the other three.
        QJsonArray markers;
        for (const QString& v : verbs)
            markers.append(root + QStringLiteral("/started") + v);
        QJsonObject scenario;
        for (const QString& v : verbs)
            scenario.insert(v, action({{"marker", root + QStringLiteral("/started") + v},
                                       {"waitForFiles", markers},
                                       {"waitTimeoutMs", 20000},
                                       {"stdoutText", v}}));
        setScenario(scenario);
        QElapsedTimer clock;
        clock.start();
        const Batch batch = startEach(verbs, &clock);
        const QList<std::shared_ptr<Pending>>& pending = batch.pending;
        for (int i = 0; i < verbs.size(); ++i) {
            // The wait runs the event loop, so the later calls go on while an earlier one is
            // awaited.
            QTRY_VERIFY_WITH_TIMEOUT(pending.at(i)->result.has_value(), kEventMs);
            QCOMPARE(outcome(*pending.at(i)->result), QStringLiteral("ok"));
            // Each run prints its own verb, which shows that no result reached the wrong caller.
            QCOMPARE(pending.at(i)->result->value(), verbs.at(i).toUtf8());
        }
    }

    // Each row holds verbs that share a queue. The row with --tasks twice also shows that two
    // equal calls are not merged, because as many runs as verbs are expected.
    void oneQueueRunsOneAfterAnother_data() {
        QTest::addColumn<QStringList>("verbs");
        QTest::newRow("read queue") << QStringList{"", "--thread", "--create-new", "--rename"};
        QTest::newRow("effort queue") << QStringList{"--effort-state", "--effort-settings"};
        QTest::newRow("status queue") << QStringList{"--tasks", "--tasks"};
    }
    void oneQueueRunsOneAfterAnother() {
        QFETCH(QStringList, verbs);
        // The full read has no verb, so it gets its own entry under the empty key. Outcomes are
        // not compared in this test; the 250 ms sleep is what matters.
        setScenario(
            {{"*", action({{"sleepMs", 250}, {"stdoutText", "x"}})}, {"", action({{"sleepMs", 250}})}});
        QElapsedTimer clock;
        clock.start();
        const Batch batch = startEach(verbs, &clock);
        for (const auto& p : batch.pending)
            QTRY_VERIFY_WITH_TIMEOUT(p->result.has_value(), kEventMs);
        const QList<QJsonObject> seen = runs();
        QCOMPARE(seen.size(), verbs.size());
        for (int i = 0; i < seen.size(); ++i) {
            // Queued order kept.
            QCOMPARE(seen.at(i).value("argv").toArray().size(), 1 + runOf(verbs.at(i)).size());
            // For the full read index 1 is past the end; QJsonArray::at then gives an undefined
            // value, whose toString() is the empty string expected here.
            QCOMPARE(seen.at(i).value("argv").toArray().at(1).toString(),
                     verbs.at(i).isEmpty() ? QString() : verbs.at(i));
            if (i > 0) {
                // Starts of runs in sequence lie at least one sleep apart. The limit of 240 leaves
                // 10 ms of tolerance on 250, while overlapping runs would start almost together.
                const qint64 gap =
                    seen.at(i).value("startMs").toInteger() - seen.at(i - 1).value("startMs").toInteger();
                QVERIFY2(gap >= 240,
                         qPrintable(
                             QStringLiteral("run %1 started %2 ms after the previous one").arg(i).arg(gap)));
            }
        }
    }

    void boundedRuns_data() {
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");
        // The stand-in sleeps 30 s, its child 60 s: the bounds plus the slack stay far below either.
        QTest::newRow("ignores SIGTERM")
            << action({{"ignoreTerm", true}, {"sleepMs", 30000}}) << QByteArray() << "fileReadUnknown"
            << kTimeoutMs + kGraceMs << kTimeoutMs + kGraceMs + kSlackMs;
        // The child inherits stdout, so ending the bridge alone would leave the pipe open. Both
        // processes have to be gone.
        QTest::newRow("child holds stdout, both ignore SIGTERM")
            << action(
                   {{"ignoreTerm", true}, {"sleepMs", 30000}, {"child", QJsonObject{{"ignoreTerm", true}}}})
            << QByteArray() << "fileReadUnknown" << kTimeoutMs + kGraceMs << kTimeoutMs + kGraceMs + kSlackMs;
        // The bridge itself succeeds, so its output counts. The runner waits one grace for the
        // pipe to close, then returns what it has instead of running into the time-out.
        QTest::newRow("child holds stdout after the bridge exits")
            << action({{"stdoutText", "done"}, {"child", QJsonObject{{"ignoreTerm", true}}}}) << QByteArray()
            << "ok" << kGraceMs << kGraceMs + kSlackMs;
        // A mebibyte of input is more than a pipe normally buffers, so the refusal shows up as a
        // failed write. The run is stopped at that point: its lower limit holds the grace but no
        // time-out.
        QTest::newRow("refuses stdin and ignores SIGTERM")
            << action({{"stdin", "refuse"}, {"ignoreTerm", true}, {"sleepMs", 30000}})
            << QByteArray(1 << 20, 'i') << "inputWriteFailed" << kGraceMs << kGraceMs + kSlackMs;
        // Here the write merely stalls, which is no write error, so the general time-out ends the
        // run. SIGTERM is obeyed, so no grace is added to the lower limit.
        QTest::newRow("never reads stdin")
            << action({{"stdin", "ignore"}, {"sleepMs", 30000}}) << QByteArray(1 << 20, 'i')
            << "fileReadUnknown" << kTimeoutMs << kTimeoutMs + kSlackMs;
    }
    void boundedRuns() {
        QFETCH(QJsonObject, behaviour);
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        setScenario({{"--thread", behaviour}});
        QElapsedTimer clock;
        clock.start();
        // An empty column means that no input is passed. An empty but present input is a different
        // case, covered in launchEnvironment.
        const auto result = runWithin(bounds(kTimeoutMs), runOf(QStringLiteral("--thread")),
                                      input.isEmpty() ? std::nullopt : std::optional<QByteArray>(input));
        const qint64 took = clock.elapsed();
        QCOMPARE(outcome(result), expected);
        // The lower limit has 100 ms of tolerance: a row with 1700 accepts from 1600 up to 11700
        // ms.
        QVERIFY2(took >= minMs - 100 && took <= maxMs, qPrintable(QStringLiteral("took %1 ms").arg(took)));
        const QJsonObject seen = runs().value(0);
        QVERIFY(reaped(pid_t(seen.value("pid").toInteger())));
        if (seen.contains("childPid"))
            QTRY_VERIFY_WITH_TIMEOUT(notRunning(seen.value("childPid").toInteger()), kEventMs);
    }

    void createNewHasTheLongerBound() {
        // The sleep is 1600 ms: past the general 1200 but well within the creation's 11200.
        setScenario({{"*", action({{"sleepMs", kTimeoutMs + 400}, {"stdoutText", "made"}})}});
        // The creation's bound leaves room for a slow start; the read's cannot, it is shorter than the sleep.
        const CodexBridgeRunner::Timings limits = bounds(kTimeoutMs, kTimeoutMs + kSlackMs);
        const auto created = runWithin(limits, {QStringLiteral("--create-new")});
        QCOMPARE(outcome(created), QStringLiteral("ok"));
        const auto read = runWithin(limits, {QStringLiteral("--projects")});
        QCOMPARE(outcome(read), QStringLiteral("fileReadUnknown"));
    }

    // Maps the bridge's exit status and output to an outcome. Statuses 65, 75 and 76 decide by
    // themselves, 1 depends on the output and the verb, and 0 is a success even with nothing
    // printed.
    void exitStatuses_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<QString>("expected");
        const QJsonObject record{
            {"readError", QJsonObject{{"stage", "thread/list"}, {"reason", "timeout"}, {"rpcCode", 7}}}};
        // Lacks the reason, so it must not be taken for a failure record.
        const QJsonObject noReason{{"readError", QJsonObject{{"stage", "thread/list"}}}};
        // Begins with the full read and adds the whole verb table, so a verb added there gets its
        // rows here without further work.
        QStringList everyVerb{QString()};
        for (const CodexVerbs::Verb* verb : CodexVerbs::kVerbs)
            everyVerb << verb->name;
        for (const QString& verb : everyVerb) {
            const QStringList args = runOf(verb);
            const QByteArray name = verb.isEmpty() ? QByteArray("(snapshot)") : verb.toLatin1();
            // The same record is printed with status 65 as with status 1 below, which shows that
            // the status outranks it.
            QTest::addRow("65 %s", name.constData())
                << args << action({{"exit", 65}, {"stdout", record}}) << "responseTooLarge";
            // A record counts only for the verbs that write one; any other verb's status 1 is a plain failure.
            const CodexVerbs::Verb* known = requestOf(args).verb;
            // The expectation follows the table's failureRecord flag, for the full read too, since
            // requestOf() yields a verb entry for an empty argument list as well.
            QTest::addRow("1 with record, %s", name.constData())
                << args << action({{"exit", 1}, {"stdout", record}})
                << (known->failureRecord ? "chatReadFailure" : "fileReadUnknown");
        }
        QTest::newRow("1, record without reason")
            << QStringList{"--projects"} << action({{"exit", 1}, {"stdout", noReason}}) << "fileReadUnknown";
        QTest::newRow("1, not JSON") << QStringList{"--browse-chats"}
                                     << action({{"exit", 1}, {"stdoutText", "oops"}}) << "fileReadUnknown";
        QTest::newRow("2, nothing") << QStringList{} << action({{"exit", 2}}) << "fileReadUnknown";
        // Codex indexing, or a home too large to index, whatever the verb: before any failure record.
        QTest::newRow("75, --tasks") << QStringList{"--tasks"} << action({{"exit", 75}}) << "indexing";
        QTest::newRow("75 with record, --projects")
            << QStringList{"--projects"} << action({{"exit", 75}, {"stdout", record}}) << "indexing";
        QTest::newRow("76, snapshot") << QStringList{} << action({{"exit", 76}}) << "unindexable";
        // An empty action prints nothing and exits with 0.
        QTest::newRow("0 with empty output") << QStringList{"--rename"} << action({}) << "ok";
    }
    void exitStatuses() {
        QFETCH(QStringList, arguments);
        QFETCH(QJsonObject, behaviour);
        QFETCH(QString, expected);
        // Set under both keys because some rows have no arguments, and the full read is looked up
        // under the empty one.
        setScenario({{"*", behaviour}, {"", behaviour}});
        const auto result = runWithin(generous(), arguments);
        QCOMPARE(outcome(result), expected);
        if (expected == QLatin1String("chatReadFailure")) {
            const CodexChatReadFailure failure = *result.error().chatReadFailure;
            QCOMPARE(failure.stage, QStringLiteral("thread/list"));
            QCOMPARE(failure.reason, QStringLiteral("timeout"));
            QCOMPARE(failure.rpcCode, std::optional<qint64>(7));
        }
    }

    // The cap is inclusive: exactly kMaxOutputBytes is returned whole, one byte more fails with
    // the same outcome as exit status 65. Two verbs are used so that one scenario can hold both
    // sizes.
    void outputCap() {
        setScenario(
            {{"--tasks", action({{"stdoutFillerBytes", CodexBridgeRunner::kMaxOutputBytes}})},
             {"--connection", action({{"stdoutFillerBytes", CodexBridgeRunner::kMaxOutputBytes + 1}})}});
        const auto atCap = runWithin(generous(), {QStringLiteral("--tasks")});
        const auto overCap = runWithin(generous(), runOf(QStringLiteral("--connection")));
        QCOMPARE(outcome(atCap), QStringLiteral("ok"));
        QCOMPARE(atCap.value().size(), CodexBridgeRunner::kMaxOutputBytes);
        QCOMPARE(outcome(overCap), QStringLiteral("responseTooLarge"));
    }

    void launchFailures() {
        setScenario({});
        // An explicit path that does not exist is a failed launch, whereas a missing bundled
        // bridge is reported below as a missing file.
        const auto missing = QCoro::waitFor(CodexBridgeRunner::run(
            CodexRequest(CodexVerbs::kTasks), std::nullopt, true,
            testsupport::testRoot() + QStringLiteral("/no-such-helper"), {}, generous()));
        QCOMPARE(outcome(missing), QStringLiteral("launchFailed"));
        // Without an override the bridge next to the executable is used; the test has none.
        QFile::remove(QCoreApplication::applicationDirPath() + QStringLiteral("/marlune-codex"));
        const auto noBridge = QCoro::waitFor(CodexBridgeRunner::run(
            CodexRequest(CodexVerbs::kTasks), std::nullopt, true, std::nullopt, {}, generous()));
        QCOMPARE(outcome(noBridge), QStringLiteral("fileNoSuchFile"));
    }

    // What the bridge is started with: arguments, PATH, working folder, standard input.
    void launchEnvironment() {
        const QString bundled = QCoreApplication::applicationDirPath() + QStringLiteral("/marlune-codex");
        // QFile::link does not replace an existing name, so whatever an earlier run left there has
        // to go first.
        QFile::remove(bundled);
        QVERIFY(QFile::link(fakeBridge(), bundled));
        const QString cli = testsupport::testRoot() + QStringLiteral("/cli/codex");
        testsupport::writeAll(cli, "#!/bin/sh\n");
        // The file is made executable so that it can pass as a command-line tool; its path is
        // expected back after --codex.
        QVERIFY(::chmod(QFile::encodeName(cli).constData(), 0755) == 0);
        Setting::codexCLIPath.set(cli);
        const QByteArray oldPath = qgetenv("PATH");
        setScenario({{"*", action({{"stdoutText", "ok"}})}, {"", action({{"stdoutText", "ok"}})}});

        // Holds empty entries, a relative one and a folder that is also among the fixed ones, to
        // show how each is treated.
        qputenv("PATH", "/opt/a::relative/bin:/usr/bin:");
        // With no override the bridge comes from beside the executable, and the configured CLI
        // path is added to its arguments.
        auto found = QCoro::waitFor(CodexBridgeRunner::run(requestOf({"--thread", "id-1"}), std::nullopt,
                                                           true, std::nullopt, {}, generous()));
        QCOMPARE(outcome(found), QStringLiteral("ok"));
        // An explicit bridge gets no --codex. The input is present but empty, unlike the absent
        // input of the call before.
        auto viaOverride = runWithin(generous(), {"--thread", "id-2"}, QByteArray());
        qunsetenv("PATH");
        auto noPath = runWithin(generous(), {});
        // PATH, the setting and the link are restored before the first comparison of what was
        // recorded: a failing QCOMPARE leaves the function, and later tests would inherit the
        // changes.
        qputenv("PATH", oldPath);
        Setting::codexCLIPath.remove();
        QFile::remove(bundled);

        const QList<QJsonObject> seen = runs();
        QCOMPARE(seen.size(), 3);
        // Drops the program path, which differs between the bundled link and the override.
        auto argvOf = [](const QJsonObject& o) {
            QStringList out;
            for (const QJsonValue& v : o.value("argv").toArray())
                out << v.toString();
            return out.mid(1);
        };
        QCOMPARE(argvOf(seen.at(0)), (QStringList{"--thread", "id-1", "--codex", cli}));
        QCOMPARE(argvOf(seen.at(1)), (QStringList{"--thread", "id-2"}));
        QCOMPARE(argvOf(seen.at(2)), QStringList{});
        // The three fixed folders come first, then the absolute entries of PATH in their order.
        // Empty and relative entries are dropped, but the repeated /usr/bin stays.
        QCOMPARE(seen.at(0).value("env").toObject().value("PATH").toString(),
                 QStringLiteral("/usr/local/bin:/usr/bin:/bin:/opt/a:/usr/bin"));
        // With PATH unset only the fixed folders remain.
        QCOMPARE(seen.at(2).value("env").toObject().value("PATH").toString(),
                 QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
        QCOMPARE(seen.at(0).value("env").toObject().value("HOME").toString(), qEnvironmentVariable("HOME"));
        for (const QJsonObject& o : seen) {
            QCOMPARE(o.value("cwd").toString(), dataFolderPath());
            QCOMPARE(o.value("pgid").toInteger(), o.value("pid").toInteger()); // a process group of its own
        }
        // No input gives the process a null device, so a read ends at once and not on the test's
        // own stdin.
        QCOMPARE(seen.at(0).value("stdinKind").toString(), QStringLiteral("null"));
        QCOMPARE(seen.at(1).value("stdinKind").toString(),
                 QStringLiteral("fifo")); // empty input: a pipe, closed at once
        QCOMPARE(seen.at(1).value("stdin").toString(), QString());
    }
};

// Supplies a QCoreApplication without a display; its event loop drives the coroutines and the QTRY
// waits. The moc file is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCodexRunner)
#include "test_codex_runner.moc"
