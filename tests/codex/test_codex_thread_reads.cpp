// The task page's kept reads of a thread (CodexThreadReads), asked of the observer, on the fake bridge
// over a hand-made CODEX_HOME whose stamps decide: which reads are kept, a change handed to any bridge, a
// running thread, an owner without a watch, and the bound on what is kept; a failed read's wait and one read
// of a thread at a time; and of the observer's own kept reads (CodexReadKeeper) the bound of a full snapshot's
// and the watch on an owner that runs out, and the observer's poll at the owner's word. Runs are counted by the
// fake's record. The real bridge and CLI are in test_codex_kept_reads.

#include "CodexFixture.h"
#include "ObserverFixture.h"
#include "codex/CodexThreadCalls.h"
#include "codex/CodexThreadReads.h"

#include <QDateTime>

#include <unistd.h>

using namespace bridgefixture;
using namespace codexfixture;

namespace {

QJsonObject progressOf(const QString& id, const QString& state, bool stored = true) {
    QJsonObject progress{{"id", id},
                         {"turnId", "turn-0"},
                         {"state", state},
                         {"updatedAt", 1764583230},
                         {"messages", QJsonArray()}};
    if (stored)
        progress.insert("syncState", "stored");
    return QJsonObject{{"progress", progress}};
}

QJsonObject detailOf(const QString& id) {
    return QJsonObject{{"detail", QJsonObject{{"id", id},
                                              {"name", "Thread"},
                                              {"updatedAt", 1764583230},
                                              {"latestTurnId", "turn-0"},
                                              {"latestTurnStatus", "completed"}}}};
}

QJsonObject effortOf(const QString& id) {
    return QJsonObject{{"threadId", id},
                       {"model", "gpt-6.2-sol"},
                       {"reasoningEffort", "high"},
                       {"effectiveReasoningEffort", "high"}};
}

QJsonObject answer(const QJsonObject& body) {
    return QJsonObject{{"stdout", body}};
}

int runsOf(const QString& verb) {
    int count = 0;
    for (const QJsonObject& run : runs())
        count += run.value("verb").toString() == verb;
    return count;
}

} // namespace

class TestCodexThreadReads : public ObserverTestCase {
    Q_OBJECT

    QString m_id;
    QString m_home;
    std::unique_ptr<ObserverFixture> m_fixture;

    QStringList progress() const { return {"--thread", m_id, "--progress"}; }
    QStringList detail() const { return {"--thread", m_id}; }
    QStringList effort() const { return {"--effort-state", m_id}; }
    QString progressVerb() const { return progress().join(' '); }
    QString detailVerb() const { return detail().join(' '); }

    // The runs of the thread's reads that the fake bridge answered and recorded (it records no run of the four
    // together that its scenario leaves out: each read then runs alone).
    int readRuns() const { return runsOf(progressVerb()) + runsOf(detailVerb()) + runsOf("--effort-state"); }

    CodexResult<QByteArray> read(const QStringList& arguments) const {
        return QCoro::waitFor(m_fixture->observer->threadReads().read(requestOf(arguments)));
    }
    // The same read asked for again by the user (the page's retry, the read after a send).
    CodexResult<QByteArray> retry(const QStringList& arguments) const {
        return QCoro::waitFor(
            m_fixture->observer->threadReads().read(requestOf(arguments), CodexCancelToken::createRetry()));
    }
    // Answers for the thread: its progress in state, its detail and its effort.
    void answerWith(const QString& state, bool stored = true) const {
        setScenario({{progressVerb(), answer(progressOf(m_id, state, stored))},
                     {detailVerb(), answer(detailOf(m_id))},
                     {"--effort-state", answer(effortOf(m_id))},
                     {"--set-effort", answer(effortOf(m_id))}});
    }

private slots:
    void init() {
        ObserverTestCase::init();
        static int n = 0;
        const QList<FixtureThread> threads = standardThreads(1);
        m_id = threads.first().id;
        m_home = testsupport::testRoot() + QStringLiteral("/home-%1").arg(++n);
        writeCodexHome(m_home, threads);
        qputenv("CODEX_HOME", QFile::encodeName(m_home));
        m_fixture = std::make_unique<ObserverFixture>(QStringLiteral("thread-reads"));
        m_fixture->make();
        answerWith(QStringLiteral("finished"));
    }
    void cleanup() {
        m_fixture.reset();
        qunsetenv("CODEX_HOME");
        ObserverTestCase::cleanup();
    }

    void keptReadsAreThePagesReadsOfOneThread_data() {
        using namespace CodexVerbs;
        QTest::addColumn<CodexRequest>("request");
        QTest::addColumn<bool>("kept");
        const QString id = standardThreads(1).first().id;
        QTest::newRow("detail") << CodexRequest(kThread, id) << true;
        QTest::newRow("progress") << CodexRequest(kThread, id, Option::Progress) << true;
        QTest::newRow("effort state") << CodexRequest(kEffortState, id) << true;
        QTest::newRow("effort settings") << CodexRequest(kEffortSettings, id) << true;
        QTest::newRow("not a thread id") << CodexRequest(kThread, "../x") << false;
        QTest::newRow("an option its verb does not take")
            << CodexRequest(kEffortState, id, Option::Progress) << false;
        QTest::newRow("the reads together") << CodexRequest(kThreadReads, id) << false;
        QTest::newRow("connection") << CodexRequest(kConnection, id) << false;
        QTest::newRow("task poll") << CodexRequest(kTasks) << false;
        QTest::newRow("full read") << CodexRequest() << false;
    }
    void keptReadsAreThePagesReadsOfOneThread() {
        QFETCH(CodexRequest, request);
        QFETCH(bool, kept);
        QCOMPARE(CodexThreadReads::threadOf(request).has_value(), kept);
    }

    // Nothing changed: each read runs once and is then given from what was kept, byte for byte; the thread's
    // rollout moving sends the next read of each kind to the bridge again.
    void readsAreKeptWhileTheStampsHold() {
        // What is given again is the answer as the bridge gave it, each time.
        for (const QStringList& arguments : {progress(), detail(), effort()}) {
            const QByteArray first = read(arguments).value();
            QVERIFY(json(first).contains(arguments.first() == "--thread"
                                             ? (arguments.size() == 3 ? "progress" : "detail")
                                             : "threadId"));
            for (int i = 0; i < 3; ++i)
                QCOMPARE(read(arguments).value(), first);
        }
        QCOMPARE(runsOf(progressVerb()), 1);
        QCOMPARE(runsOf(detailVerb()), 1);
        QCOMPARE(runsOf("--effort-state"), 1);
        // Nothing else ran: the other nine reads were given from what was kept.
        QCOMPARE(runs().size(), 3);

        QVERIFY(appendCompletedTurn(rolloutOf(m_home, m_id), "turn-1", "More", "Done", 1764590000));
        read(progress());
        read(effort());
        QCOMPARE(runsOf(progressVerb()), 2);
        QCOMPARE(runsOf("--effort-state"), 2);
        // And kept again after that.
        read(progress());
        QCOMPARE(runsOf(progressVerb()), 2);
    }

    // The page's four reads of a thread without an owner: the first brings the others from one run together,
    // and none of them runs again on its own, neither while the stamps hold nor once the thread's rollout moved
    // (the next read brings them all again, in one run).
    void thePagesReadsComeTogether() {
        const QJsonObject together{{"--progress", progressOf(m_id, "finished")},
                                   {"--thread", detailOf(m_id)},
                                   {"--effort-state", effortOf(m_id)},
                                   {"--effort-settings", effortOf(m_id)}};
        setScenario({{"--thread-reads", answer(together)}, {"*", QJsonObject{{"exit", 1}}}});
        const QList<QStringList> page{progress(), detail(), effort(), {"--effort-settings", m_id}};
        const auto round = [&] {
            for (const QStringList& arguments : page)
                QVERIFY(read(arguments).ok());
        };
        round();
        round();
        QCOMPARE(runsOf("--thread-reads"), 1);
        QVERIFY(appendCompletedTurn(rolloutOf(m_home, m_id), "turn-1", "More", "Done", 1764590000));
        round();
        round();
        QCOMPARE(runsOf("--thread-reads"), 2);
        QCOMPARE(runs().size(), 2);
    }

    // An answer that is not about the thread asked for (not JSON, another thread) is not kept.
    void onlyAnAnswerAboutTheThreadIsKept() {
        setScenario({{progressVerb(), QJsonObject{{"stdoutText", ""}}},
                     {"--effort-state", answer(effortOf(standardThreads(2).last().id))}});
        read(progress());
        read(progress());
        read(effort());
        read(effort());
        QCOMPARE(runsOf(progressVerb()), 2);
        QCOMPARE(runsOf("--effort-state"), 2);
    }

    // A change handed to a bridge (here an effort change through another bridge, which the fake makes without
    // touching the home): what was read before it is not given again. So is a reconnect.
    void aChangeThroughAnyBridgeSendsTheNextReadToCodex() {
        read(effort());
        read(effort());
        QCOMPARE(runsOf("--effort-state"), 1);
        QVERIFY(
            QCoro::waitFor(bridge().run(CodexRequest(CodexVerbs::kSetEffort), QByteArray("{}"), false)).ok());
        read(effort());
        QCOMPARE(runsOf("--effort-state"), 2);
        read(effort());
        QCOMPARE(runsOf("--effort-state"), 2);
        m_fixture->observer->stop();
        read(effort());
        QCOMPARE(runsOf("--effort-state"), 3);
    }

    // While the thread's last progress shows its turn running, each of its reads asks Codex; once it has
    // finished they are kept again.
    void aRunningThreadIsAlwaysRead() {
        answerWith(QStringLiteral("working"));
        for (int i = 0; i < 3; ++i) {
            read(progress());
            read(effort());
        }
        QCOMPARE(runsOf(progressVerb()), 3);
        QCOMPARE(runsOf("--effort-state"), 3);
        answerWith(QStringLiteral("finished"));
        for (int i = 0; i < 3; ++i) {
            read(progress());
            read(effort());
        }
        QCOMPARE(runsOf(progressVerb()), 1);
        QCOMPARE(runsOf("--effort-state"), 1);
    }

    // With an owner, only a watch on it vouches for an answer: none runs here, so every read asks Codex; and
    // without one, an answer the owner confirmed (no syncState) is not taken as made without it.
    void noWatchNoOwnerAnswerIsKept() {
        m_fixture->app.set(::getpid());
        answerWith(QStringLiteral("finished"), false);
        read(progress());
        read(progress());
        QCOMPARE(runsOf(progressVerb()), 2);
        m_fixture->app.set(0);
        read(progress());
        read(progress());
        QCOMPARE(runsOf(progressVerb()), 4);
    }

    // With an owner, a watch that ends on a word that changed nothing the page shows (the owner loading or
    // unloading the thread, the end of its run) drops none of the page's reads: the poll after it says of the
    // thread what the one before said. One that says the thread changed (here a new name) sends them to Codex.
    void keptReadsOutliveAWatchThatEndedOnNothing() {
        m_fixture->app.set(::getpid());
        const QString told = testsupport::testRoot() + QStringLiteral("/told-%1-").arg(::getpid());
        const auto owned = [this, &told](const QString& name, int watch) {
            const QJsonObject task = taskJson(m_id, "finished",
                                              {{"name", name},
                                               {"eventAt", 1764583230},
                                               {"turnId", "turn-0"},
                                               {"lastState", "finished"},
                                               {"revision", name + QString::number(watch)}});
            setScenario(
                {{progressVerb(), answer(progressOf(m_id, "finished", false))},
                 {detailVerb(), answer(detailOf(m_id))},
                 {"--effort-state", answer(effortOf(m_id))},
                 {"--tasks", QJsonObject{{"stdoutText",
                                          QString::fromUtf8(snapshotBytes(SnapshotFixture(m_t0, {task})))}}},
                 {"--watch-tasks", QJsonObject{{"waitForFiles", QJsonArray{told + QString::number(watch)}},
                                               {"waitTimeoutMs", 60000},
                                               {"stdout", QJsonObject{{"changed", true}}}}}});
        };
        const auto pollUntilWatched = [this] {
            for (int i = 0; i < 4 && !m_fixture->observer->keeper().watching(); ++i)
                QCoro::waitFor(m_fixture->observer->refreshTasks());
            QVERIFY(m_fixture->observer->keeper().watching());
            // Started on the scenario of now, before the next replaces it.
            QTRY_VERIFY_WITH_TIMEOUT(runsOf("--watch-tasks") > 0, 10000);
        };
        const auto readPage = [this] {
            for (const QStringList& arguments : {progress(), detail(), effort()})
                QVERIFY(read(arguments).ok());
        };
        const auto endWatch = [this, &told](int watch) {
            testsupport::writeAll(told + QString::number(watch), "told");
            QTRY_VERIFY_WITH_TIMEOUT(!m_fixture->observer->keeper().watching(), 10000);
        };

        owned("Thread", 1);
        pollUntilWatched();
        readPage();
        readPage();
        QCOMPARE(runsOf(progressVerb()) + runsOf(detailVerb()) + runsOf("--effort-state"), 3);

        // The watch ends; the next says the same of the thread, its revision aside.
        owned("Thread", 2);
        endWatch(1);
        pollUntilWatched();
        readPage();
        readPage();
        QCOMPARE(runsOf(progressVerb()) + runsOf(detailVerb()) + runsOf("--effort-state"), 0);

        // Renamed: read again, and kept again under the watch that comes after.
        owned("Renamed", 3);
        endWatch(2);
        pollUntilWatched();
        readPage();
        readPage();
        QCOMPARE(runsOf(progressVerb()) + runsOf(detailVerb()) + runsOf("--effort-state"), 3);
    }

    // A watch that ran to the end of its run with no word from the owner goes on at once as the same watch: the
    // poll it watches and the page's reads stay vouched for, and no poll or read asks Codex. One that ends on a
    // word is not started again until a poll.
    void aWatchThatRanOutGoesOn() {
        m_fixture->app.set(::getpid());
        const QString told = testsupport::testRoot() + QStringLiteral("/ran-out-%1-").arg(::getpid());
        const QJsonObject task = taskJson(
            m_id, "finished",
            {{"name", "Thread"}, {"eventAt", 1764583230}, {"turnId", "turn-0"}, {"lastState", "finished"}});
        const auto scenario = [&](int watch, bool changed) {
            setScenario(
                {{progressVerb(), answer(progressOf(m_id, "finished", false))},
                 {detailVerb(), answer(detailOf(m_id))},
                 {"--tasks", QJsonObject{{"stdoutText",
                                          QString::fromUtf8(snapshotBytes(SnapshotFixture(m_t0, {task})))}}},
                 {"--watch-tasks", QJsonObject{{"waitForFiles", QJsonArray{told + QString::number(watch)}},
                                               {"waitTimeoutMs", 60000},
                                               {"stdout", QJsonObject{{"changed", changed}}}}}});
        };
        CodexObserver& observer = *m_fixture->observer;
        scenario(1, false);
        for (int i = 0; i < 4 && !observer.keeper().watching(); ++i)
            QCoro::waitFor(observer.refreshTasks());
        QVERIFY(observer.keeper().watching());
        QTRY_VERIFY_WITH_TIMEOUT(runsOf("--watch-tasks") == 1, 10000);
        const quint64 watch = observer.keeper().watchNumber();
        read(progress());
        read(detail());
        const quint64 bridgeRuns = observer.keeper().bridgeRuns();

        // Its run ends, a while after it began, on nothing: the next run of the same watch waits on.
        scenario(2, true);
        m_clock->advance(290);
        testsupport::writeAll(told + "1", "time is up");
        QTRY_VERIFY_WITH_TIMEOUT(runsOf("--watch-tasks") == 1, 10000);
        QVERIFY(observer.keeper().watching());
        QCOMPARE(observer.keeper().watchNumber(), watch);
        QCoro::waitFor(observer.refreshTasks());
        read(progress());
        read(detail());
        QCOMPARE(observer.keeper().bridgeRuns(), bridgeRuns);
        QCOMPARE(runsOf("--tasks") + runsOf(progressVerb()) + runsOf(detailVerb()), 0);

        // A word from the owner ends it: the next poll asks Codex.
        testsupport::writeAll(told + "2", "told");
        QTRY_VERIFY_WITH_TIMEOUT(!observer.keeper().watching(), 10000);
        QCoro::waitFor(observer.refreshTasks());
        QCOMPARE(runsOf("--tasks"), 1);
    }

    // With the observer running, the owner's word brings the loop's task poll at once, not at the end of its
    // period (an hour here): each word one poll, and the next watch stands in after it. A stopped observer
    // polls on no word.
    void theOwnersWordBringsTheLoopsPoll() {
        m_fixture->app.set(::getpid());
        const QString told = testsupport::testRoot() + QStringLiteral("/word-%1-").arg(::getpid());
        // The thread as Codex tells it; watch n ends with a word once its file appears.
        const auto scenario = [&](const QString& name, int watch) {
            const QJsonObject task = taskJson(
                m_id, "finished",
                {{"name", name}, {"eventAt", 1764583230}, {"turnId", "turn-0"}, {"lastState", "finished"}});
            const QString answer = QString::fromUtf8(snapshotBytes(SnapshotFixture(m_t0, {task})));
            setScenario(
                {{"--tasks", QJsonObject{{"stdoutText", answer}}},
                 {"", QJsonObject{{"stdoutText", answer}}},
                 {"--watch-tasks", QJsonObject{{"waitForFiles", QJsonArray{told + QString::number(watch)}},
                                               {"waitTimeoutMs", 60000},
                                               {"stdout", QJsonObject{{"changed", true}}}}}});
        };
        m_fixture->observer.reset();
        CodexObserver& observer = m_fixture->make({3'600'000, 3'600'000, 3'600'000});
        const auto name = [&observer, this] {
            const CodexTask* task = observer.hasSnapshot() ? observer.task(m_id) : nullptr;
            return task ? task->name : QString();
        };
        const auto tell = [&](int watch) {
            // Not a watch that ended as soon as it began, which is not taken at its word for long.
            m_clock->advance(5);
            testsupport::writeAll(told + QString::number(watch), "told");
        };

        scenario("Thread", 1);
        observer.start();
        QTRY_COMPARE_WITH_TIMEOUT(name(), QStringLiteral("Thread"), 10000);
        for (int i = 0; i < 4 && !observer.keeper().watching(); ++i)
            QCoro::waitFor(observer.refreshTasks());
        QVERIFY(observer.keeper().watching());
        QTRY_COMPARE_WITH_TIMEOUT(runsOf("--watch-tasks"), 1, 10000);
        for (int watch = 1; watch <= 2; ++watch) {
            const QString renamed = QStringLiteral("Renamed %1").arg(watch);
            scenario(renamed, watch + 1);
            tell(watch);
            QTRY_COMPARE_WITH_TIMEOUT(name(), renamed, 10000);
            QCOMPARE(runsOf("--tasks"), 1);
            QTRY_COMPARE_WITH_TIMEOUT(runsOf("--watch-tasks"), 1, 10000);
            QVERIFY(observer.keeper().watching());
        }

        // Stopped: a word ends the watch, and only the poll asked for after it runs.
        observer.stop();
        scenario("Stopped", 4);
        for (int i = 0; i < 4 && !observer.keeper().watching(); ++i)
            QCoro::waitFor(observer.refreshTasks());
        QVERIFY(observer.keeper().watching());
        QTRY_COMPARE_WITH_TIMEOUT(runsOf("--watch-tasks"), 1, 10000);
        const int polls = runsOf("--tasks");
        tell(4);
        QTRY_VERIFY_WITH_TIMEOUT(!observer.keeper().watching(), 10000);
        QCoro::waitFor(observer.refreshTasks());
        QCOMPARE(runsOf("--tasks"), polls + 1);
    }

    // With an owner, a poll that shows a turn running starts a watch for the turn's end: the owner's word of it
    // brings the poll at once, which shows the end (and its settled answer starts the usual watch). A poll that
    // sees the end before the word comes ends that watch for the usual one.
    void aTurnsEndShowsAtTheOwnersWord() {
        m_fixture->app.set(::getpid());
        const QString told = testsupport::testRoot() + QStringLiteral("/turn-end-%1-").arg(::getpid());
        const QString turnEnd = QStringLiteral("--watch-tasks --turn-end");
        const auto scenario = [&](const QString& state, int watch) {
            const QJsonObject task = taskJson(m_id, state, {{"eventAt", 1764583230}, {"turnId", "turn-0"}});
            const QString answer = QString::fromUtf8(snapshotBytes(SnapshotFixture(m_t0, {task})));
            const QJsonObject waiting{{"waitForFiles", QJsonArray{told + QString::number(watch)}},
                                      {"waitTimeoutMs", 60000},
                                      {"stdout", QJsonObject{{"changed", true}}}};
            setScenario({{"--tasks", QJsonObject{{"stdoutText", answer}}},
                         {"", QJsonObject{{"stdoutText", answer}}},
                         {turnEnd, waiting},
                         {"--watch-tasks", waiting}});
        };
        m_fixture->observer.reset();
        CodexObserver& observer = m_fixture->make({3'600'000, 3'600'000, 3'600'000});
        const auto state = [&observer, this] {
            const CodexTask* task = observer.hasSnapshot() ? observer.task(m_id) : nullptr;
            return task ? task->state.word() : QString();
        };

        scenario("working", 1);
        observer.start();
        QCoro::waitFor(observer.refreshTasks());
        QCOMPARE(state(), QStringLiteral("working"));
        QTRY_COMPARE_WITH_TIMEOUT(runsOf(turnEnd), 1, 10000);
        // It vouches for nothing: it waits for the end alone.
        QCOMPARE(observer.keeper().watchNumber(), 0u);
        scenario("finished", 2); // (the runs are counted afresh)
        m_clock->advance(5);     // not a watch that ended as soon as it began
        testsupport::writeAll(told + QString::number(1), "told");
        // No poll is due (the loops wait an hour): the word brought it.
        QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("finished"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(runsOf("--watch-tasks"), 1, 10000);
        QVERIFY(observer.keeper().watchNumber() != 0);

        // A turn again; the poll sees its end before the owner's word: the turn's watch gives way.
        m_fixture->observer.reset();
        CodexObserver& again = m_fixture->make({3'600'000, 3'600'000, 3'600'000});
        scenario("working", 3);
        again.start();
        QCoro::waitFor(again.refreshTasks());
        QTRY_COMPARE_WITH_TIMEOUT(runsOf(turnEnd), 1, 10000);
        scenario("finished", 4);
        QCoro::waitFor(again.refreshTasks());
        QTRY_COMPARE_WITH_TIMEOUT(runsOf("--watch-tasks"), 1, 10000);
        QVERIFY(again.keeper().watchNumber() != 0);
    }

    // While nothing changed, the kept answer of a poll or of a full read is vouched for by the home watch's word
    // on the main thread, waking no worker, for kWatchAloneSeconds after the worker last checked it; then the
    // worker checks again. A change is seen at the next read all the same.
    void idleReadsAskTheWatchAlone_data() {
        QTest::addColumn<QString>("verb");
        QTest::newRow("task poll") << "--tasks";
        QTest::newRow("full read") << "";
    }
    void idleReadsAskTheWatchAlone() {
        QFETCH(QString, verb);
        const QJsonObject task = taskJson(m_id, "finished", {{"syncState", "stored"}});
        const QString answer = QString::fromUtf8(snapshotBytes(SnapshotFixture(m_t0, {task})));
        setScenario(
            {{"--tasks", QJsonObject{{"stdoutText", answer}}}, {"", QJsonObject{{"stdoutText", answer}}}});
        CodexObserver& observer = *m_fixture->observer;
        const CodexReadKeeper& keeper = observer.keeper();
        const auto read = [&observer, &verb] {
            if (!verb.isEmpty()) {
                QCoro::waitFor(observer.refreshTasks());
                return;
            }
            observer.refresh();
            QTRY_VERIFY_WITH_TIMEOUT(!observer.refreshing(), 30000);
        };
        // The first learns the thread whose rollout the stamps take; the second is kept.
        read();
        read();
        QCOMPARE(runsOf(verb), 2);
        const quint64 held = keeper.watchHolds();
        for (int i = 0; i < 3; ++i)
            read();
        QCOMPARE(keeper.watchHolds(), held + 3);
        m_clock->advance(CodexReadKeeper::kWatchAloneSeconds);
        read(); // on the worker
        QCOMPARE(keeper.watchHolds(), held + 3);
        read();
        QCOMPARE(keeper.watchHolds(), held + 4);
        QCOMPARE(runsOf(verb), 2);
        QVERIFY(appendCompletedTurn(rolloutOf(m_home, m_id), "turn-1", "More", "Done", 1764590000));
        read();
        QCOMPARE(runsOf(verb), 3);
    }

    // A full snapshot's kept answer holds while nothing changed, and is given with the time its quota windows
    // were read; but, while the figures show, not past the reset of one of its windows (they move with time and
    // with use elsewhere, which no stamp sees), nor once its windows are kQuotaMs old (their figures would lapse
    // before the next read): the first read after that asks Codex.
    void aFullReadIsKeptUntilItsQuotaRunsOut_data() {
        QTest::addColumn<double>("readAgo"); // the windows' age when the bridge answers, in seconds
        QTest::addColumn<double>("resetsIn");
        QTest::newRow("a window resets") << 0.0 << 3.0;
        QTest::newRow("the figures grow old") << CodexReadKeeper::kQuotaMs / 1000.0 - 3.0 << 7200.0;
    }
    void aFullReadIsKeptUntilItsQuotaRunsOut() {
        QFETCH(double, readAgo);
        QFETCH(double, resetsIn);
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        const double limitsAt = now - readAgo;
        const double runsOutAt = std::min(now + resetsIn, limitsAt + CodexReadKeeper::kQuotaMs / 1000.0);
        const QJsonObject task = taskJson(m_id, "finished", {{"syncState", "stored"}});
        const QJsonObject limits{
            {"codex", QJsonObject{{"windows", QJsonArray{windowJson(40, 300, now + resetsIn)}}}}};
        setScenario({{"", QJsonObject{{"stdoutText", QString::fromUtf8(snapshotBytes(SnapshotFixture(
                                                         m_t0, {task}, limits, false, limitsAt)))}}}});
        CodexObserver& observer = *m_fixture->observer;
        const auto fullRead = [&observer] {
            observer.refresh();
            QTRY_VERIFY_WITH_TIMEOUT(!observer.refreshing(), 10000);
        };
        // The first learns the thread whose rollout the stamps take; the second is kept.
        fullRead();
        observer.quotaFreshness().setShown(true);
        fullRead();
        QCOMPARE(runsOf(""), 2);
        m_clock->advance(10);
        fullRead();
        if (double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 < runsOutAt - 0.5) {
            QCOMPARE(runsOf(""), 2);
            QCOMPARE(observer.snapshot()->observedAt, m_clock->now());
            QCOMPARE(observer.snapshot()->limitsObservedAt, std::optional<double>(limitsAt));
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                fullRead();
                return runsOf("") > 2;
            }(),
            20000);
        QVERIFY(double(runs().last().value("startMs").toInteger()) / 1000.0 >= runsOutAt - 0.01);
    }

    // The figures on screen are kept fresh, and no others: unseen they start no Codex however old they grow;
    // on screen again when too old they are read at once, and on screen they are read again when they reach
    // kQuotaMs; the quota page opened on old figures has them read even past a read under way that gives the
    // kept answer, and says so until they come; the user's refresh reads young figures too. An account
    // without figures starts nothing for them.
    void figuresOnScreenAreKeptFresh() {
        m_clock.reset(); // the figures grow old on the system's clock, as the timer runs
        const auto wall = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
        const double quotaSeconds = CodexReadKeeper::kQuotaMs / 1000.0;
        const QJsonObject task = taskJson(m_id, "finished", {{"syncState", "stored"}});
        const QJsonObject limits{
            {"codex", QJsonObject{{"windows", QJsonArray{windowJson(40, 300, wall() + 7200)}}}}};
        // What the bridge's full snapshot says: figures read at limitsAt. A new scenario forgets the runs
        // recorded: they are counted on.
        int earlier = 0;
        const auto fullRuns = [&earlier] { return earlier + runsOf(""); };
        const auto bridgeAnswers = [&](double limitsAt, const QJsonObject& figures) {
            earlier += runsOf("");
            setScenario({{"", QJsonObject{{"stdoutText", QString::fromUtf8(snapshotBytes(SnapshotFixture(
                                                             wall(), {task}, figures, false, limitsAt)))}}}});
        };
        double limitsAt = wall() - (quotaSeconds - 2.0);
        bridgeAnswers(limitsAt, limits);
        m_fixture->observer.reset();
        CodexObserver& observer = m_fixture->make({3'600'000, 3'600'000, 3'600'000});
        const auto fullRead = [&observer] {
            observer.refresh();
            QTRY_VERIFY_WITH_TIMEOUT(!observer.refreshing(), 10000);
        };
        // The first read learns the thread whose rollout the stamps take; the answer after it is kept.
        observer.start();
        QTRY_VERIFY_WITH_TIMEOUT(observer.hasSnapshot() && !observer.refreshing(), 10000);
        fullRead();
        QCOMPARE(fullRuns(), 2);

        QTRY_VERIFY_WITH_TIMEOUT(wall() > limitsAt + quotaSeconds + 0.1, 10000);
        fullRead();
        QCOMPARE(fullRuns(), 2);
        QCOMPARE(observer.snapshot()->limitsObservedAt, std::optional<double>(limitsAt));

        limitsAt = wall() - (quotaSeconds - 10.0);
        bridgeAnswers(limitsAt, limits);
        observer.quotaFreshness().setShown(true);
        QVERIFY(observer.quotaFreshness().reading());
        QTRY_VERIFY_WITH_TIMEOUT(fullRuns() >= 3 && observer.snapshot()->limitsObservedAt == limitsAt, 20000);
        // Ten seconds on they reach kQuotaMs: read once more, and that old answer waits a whole kQuotaMs.
        QTRY_VERIFY_WITH_TIMEOUT(fullRuns() == 4 && !observer.refreshing(), 30000);
        observer.quotaFreshness().setShown(false);
        fullRead();
        QCOMPARE(fullRuns(), 4);

        // The quota page opened on old figures just after a periodic read began: that one gives the kept answer
        // (it may have given it already), and the figures' own read follows it. The read above may have come a
        // little before the figures' age was reached (a coarse timer): they are let grow old first.
        QTRY_VERIFY_WITH_TIMEOUT(wall() > limitsAt + quotaSeconds + 0.1, 10000);
        bridgeAnswers(wall(), limits);
        observer.refresh();
        observer.quotaFreshness().read(CodexQuotaFreshness::Read::IfOld);
        QVERIFY(observer.quotaFreshness().reading());
        QTRY_VERIFY_WITH_TIMEOUT(!observer.quotaFreshness().reading() && !observer.refreshing(), 10000);
        QCOMPARE(fullRuns(), 5);
        QVERIFY(observer.snapshot()->limitsObservedAt.value_or(0) > limitsAt);
        // Young figures: opening the page reads nothing, the refresh button reads them all the same.
        observer.quotaFreshness().read(CodexQuotaFreshness::Read::IfOld);
        QVERIFY(!observer.quotaFreshness().reading());
        observer.quotaFreshness().read(CodexQuotaFreshness::Read::Always);
        QVERIFY(observer.quotaFreshness().reading());
        QTRY_VERIFY_WITH_TIMEOUT(!observer.quotaFreshness().reading() && !observer.refreshing(), 10000);
        QCOMPARE(fullRuns(), 6);
        // Past the bridge's own kept answer too.
        QVERIFY(runs().last().value("argv").toArray().contains(QStringLiteral("--read-now")));

        // No figures at all: neither on screen nor opened do they start a read.
        bridgeAnswers(wall(), QJsonObject{});
        observer.quotaFreshness().read(CodexQuotaFreshness::Read::Always);
        QTRY_VERIFY_WITH_TIMEOUT(!observer.quotaFreshness().reading() && !observer.refreshing(), 10000);
        QCOMPARE(fullRuns(), 7);
        QVERIFY(!observer.quota());
        observer.quotaFreshness().setShown(true);
        observer.quotaFreshness().read(CodexQuotaFreshness::Read::IfOld);
        fullRead();
        QCOMPARE(fullRuns(), 7);
        QVERIFY(!observer.quotaFreshness().reading());
    }

    // Figures Codex reads for no login (it refuses the read) are those its rollouts hold: the stamps vouch for
    // them as for the threads, so on screen no read asks Codex for them however old they grow, and each answer
    // given again brings them as read at its time. The refresh still asks Codex.
    void figuresFromTheRolloutsLastWhileTheStampsHold() {
        m_clock.reset();
        const auto wall = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
        const QJsonObject task = taskJson(m_id, "finished", {{"syncState", "stored"}});
        const QJsonObject limits{
            {"codex", QJsonObject{{"windows", QJsonArray{windowJson(40, 300, wall() + 7200)}}}}};
        QJsonObject bridgeAnswer =
            json(snapshotBytes(SnapshotFixture(wall(), {task}, limits, false, wall() - 200)));
        bridgeAnswer.insert("limitsFromRollouts", true);
        setScenario({{"", answer(bridgeAnswer)}});
        m_fixture->observer.reset();
        CodexObserver& observer = m_fixture->make({3'600'000, 3'600'000, 3'600'000});
        const auto fullRead = [&observer] {
            observer.refresh();
            QTRY_VERIFY_WITH_TIMEOUT(!observer.refreshing(), 10000);
        };
        // The first read learns the thread whose rollout the stamps take; the answer after it is kept.
        observer.start();
        QTRY_VERIFY_WITH_TIMEOUT(observer.hasSnapshot() && !observer.refreshing(), 10000);
        fullRead();
        QCOMPARE(runsOf(""), 2);
        observer.quotaFreshness().setShown(true);
        QVERIFY(!observer.quotaFreshness().reading());
        const double before = wall();
        fullRead();
        QCOMPARE(runsOf(""), 2);
        QVERIFY(observer.snapshot()->limitsFromRollouts);
        QVERIFY(observer.snapshot()->limitsObservedAt.value_or(0) >= before);
        QVERIFY(observer.window(300));
        observer.quotaFreshness().read(CodexQuotaFreshness::Read::Always);
        QTRY_VERIFY_WITH_TIMEOUT(!observer.quotaFreshness().reading() && !observer.refreshing(), 10000);
        QCOMPARE(runsOf(""), 3);
        QVERIFY(runs().last().value("argv").toArray().contains(QStringLiteral("--read-now")));
    }

    // After a read failed no read of the thread runs before a wait that doubles with each failure in a row;
    // meanwhile they fail at once the same way. A read that succeeds starts the count over; an answer too large
    // holds back only that read.
    void aFailedReadWaitsLongerEachTime() {
        setScenario({{progressVerb(), QJsonObject{{"exit", 1}}}, {detailVerb(), answer(detailOf(m_id))}});
        QVERIFY(!read(progress()).ok());
        QCOMPARE(runsOf(progressVerb()), 1);
        for (const double wait : {3.0, 6.0, 12.0}) {
            m_clock->advance(wait - 0.5);
            const CodexResult<QByteArray> meanwhile = read(progress());
            QVERIFY(!meanwhile.ok());
            QVERIFY(!meanwhile.error().isCancelled());
            QVERIFY(!read(detail()).ok());
            QCOMPARE(runsOf(detailVerb()), 0);
            const int before = runsOf(progressVerb());
            m_clock->advance(0.5);
            QVERIFY(!read(progress()).ok());
            QCOMPARE(runsOf(progressVerb()), before + 1);
        }
        answerWith(QStringLiteral("working"));
        m_clock->advance(24);
        QVERIFY(read(progress()).ok());
        QVERIFY(read(detail()).ok());
        setScenario({{progressVerb(), QJsonObject{{"exit", 1}}}});
        QVERIFY(!read(progress()).ok());
        m_clock->advance(3);
        QVERIFY(!read(progress()).ok());
        QCOMPARE(runsOf(progressVerb()), 2);
        // A reconnect forgets the failures.
        m_fixture->observer->stop();
        QVERIFY(!read(progress()).ok());
        QCOMPARE(runsOf(progressVerb()), 3);

        m_clock->advance(300);
        setScenario({{progressVerb(), answer(progressOf(m_id, "working"))},
                     {detailVerb(), QJsonObject{{"exit", 65}}}});
        QCOMPARE(read(detail()).error().kind, CodexError::Kind::ResponseTooLarge);
        QCOMPARE(read(detail()).error().kind, CodexError::Kind::ResponseTooLarge);
        QCOMPARE(runsOf(detailVerb()), 1);
        QVERIFY(read(progress()).ok());
    }

    // Inside a failure's wait a poll starts no run; a retry starts one each time, failing or not, and the polls
    // after a failed retry still wait. Once Codex can read the thread, the first retry shows it.
    void aRetryPassesTheWait() {
        setScenario({{progressVerb(), QJsonObject{{"exit", 1}}}, {detailVerb(), QJsonObject{{"exit", 1}}}});
        QVERIFY(!read(detail()).ok());
        QCOMPARE(readRuns(), 1);
        QVERIFY(!read(detail()).ok());
        QVERIFY(!read(progress()).ok());
        QCOMPARE(readRuns(), 1);
        QVERIFY(!retry(detail()).ok());
        QCOMPARE(readRuns(), 2);
        m_clock->advance(CodexThreadReads::kFirstRetrySeconds);
        QVERIFY(!read(progress()).ok());
        QCOMPARE(readRuns(), 2);

        // The cause is gone: the polls still wait, the retry reads, and then the polls read again (the new
        // scenario's record starts empty).
        answerWith(QStringLiteral("finished"));
        QVERIFY(!read(detail()).ok());
        QCOMPARE(readRuns(), 0);
        QCOMPARE(json(retry(detail()).value()).value("detail").toObject().value("id").toString(), m_id);
        QCOMPARE(readRuns(), 1);
        QVERIFY(read(progress()).ok());
        QCOMPARE(readRuns(), 2);
    }

    // What a failed read was made from moving ends its wait: the thread's rollout touched, or a stamped file
    // under CODEX_HOME. Meanwhile the polls wait, however often they look at the stamps.
    void aMovedStampEndsTheWait_data() {
        QTest::addColumn<bool>("rollout");
        QTest::newRow("the thread's rollout") << true;
        QTest::newRow("the session index") << false;
    }
    void aMovedStampEndsTheWait() {
        QFETCH(bool, rollout);
        setScenario({{progressVerb(), QJsonObject{{"exit", 1}}}});
        QVERIFY(!read(progress()).ok());
        for (int i = 0; i < 3; ++i)
            QVERIFY(!read(progress()).ok());
        QCOMPARE(readRuns(), 1);
        answerWith(QStringLiteral("finished"));
        if (rollout)
            QVERIFY(appendCompletedTurn(rolloutOf(m_home, m_id), "turn-1", "More", "Done", 1764590000));
        else
            testsupport::writeAll(m_home + QStringLiteral("/session_index.jsonl"), "{}\n");
        QVERIFY(read(progress()).ok());
        QCOMPARE(readRuns(), 1); // in the new scenario's record
    }

    // A home the stamps cannot cover (a link among the session folders): without an owner each read would start
    // Codex, so the observer's poll and the page's reads give their answer again for a wait that doubles while
    // this lasts, as after a failed read. A change handed to a bridge ends it; once the home can be stamped
    // again, answers are kept by their stamps.
    void anUnstampedHomeHoldsItsAnswersForAWhile() {
        const QString link = m_home + QStringLiteral("/sessions/rollout-2025-11-30T10-00-00-") +
                             standardThreads(2).last().id + QStringLiteral(".jsonl");
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), link));
        const QJsonObject task = taskJson(m_id, "finished", {{"syncState", "stored"}});
        setScenario(
            {{"--tasks",
              QJsonObject{{"stdoutText", QString::fromUtf8(snapshotBytes(SnapshotFixture(m_t0, {task})))}}},
             {progressVerb(), answer(progressOf(m_id, "finished"))},
             {"--set-effort", answer(effortOf(m_id))}});
        CodexObserver& observer = *m_fixture->observer;
        const auto round = [&] {
            QCoro::waitFor(observer.refreshTasks());
            QVERIFY(!observer.error());
            QVERIFY(read(progress()).ok());
        };
        round();
        round();
        QCOMPARE(runsOf("--tasks"), 1);
        QCOMPARE(runsOf(progressVerb()), 1);
        int runs = 1;
        for (const double wait : {3.0, 6.0, 12.0}) {
            m_clock->advance(wait - 0.5);
            round();
            QCOMPARE(runsOf("--tasks"), runs);
            QCOMPARE(runsOf(progressVerb()), runs);
            m_clock->advance(0.5);
            round();
            ++runs;
            QCOMPARE(runsOf("--tasks"), runs);
            QCOMPARE(runsOf(progressVerb()), runs);
        }
        QVERIFY(
            QCoro::waitFor(bridge().run(CodexRequest(CodexVerbs::kSetEffort), QByteArray("{}"), false)).ok());
        round();
        ++runs;
        QCOMPARE(runsOf("--tasks"), runs);
        QCOMPARE(runsOf(progressVerb()), runs);

        QVERIFY(QFile::remove(link));
        m_clock->advance(CodexReadKeeper::kLastHoldSeconds);
        round();
        round();
        QCOMPARE(runsOf(progressVerb()), runs + 1);
    }

    // One read of a thread runs at a time: a second waits until the first has ended, then runs.
    void oneReadOfAThreadAtATime() {
        const QString gate = testsupport::testRoot() + QStringLiteral("/one-at-a-time-%1").arg(::getpid());
        answerWith(QStringLiteral("working"));
        setScenario(
            {{progressVerb(), withFields(answer(progressOf(m_id, "working")),
                                         {{"waitForFiles", QJsonArray{gate}}, {"waitTimeoutMs", 60000}})},
             {detailVerb(), answer(detailOf(m_id))}});
        CodexThreadReads& reads = m_fixture->observer->threadReads();
        QCoro::Task<CodexResult<QByteArray>> first = reads.read(requestOf(progress()));
        QTRY_COMPARE_WITH_TIMEOUT(runsOf(progressVerb()), 1, 10000);
        QCoro::Task<CodexResult<QByteArray>> second = reads.read(requestOf(detail()));
        const qint64 released = QDateTime::currentMSecsSinceEpoch();
        testsupport::writeAll(gate, "go");
        QVERIFY(QCoro::waitFor(std::move(first)).ok());
        QVERIFY(QCoro::waitFor(std::move(second)).ok());
        QCOMPARE(runsOf(detailVerb()), 1);
        for (const QJsonObject& run : runs()) {
            if (run.value("verb").toString() == detailVerb())
                QVERIFY(run.value("startMs").toInteger() >= released);
        }
    }

    // A progress kept is decoded once: given again, it comes with the record decoded when it was read; new bytes
    // are decoded anew, and what was decoded for one thread is never given for another.
    void aKeptProgressIsDecodedOnce() {
        const QString other = standardThreads(2).last().id;
        const QString otherVerb = QStringList{"--thread", other, "--progress"}.join(' ');
        setScenario({{progressVerb(), answer(progressOf(m_id, "finished"))},
                     {otherVerb, answer(progressOf(other, "finished"))}});
        CodexThreadReads& reads = m_fixture->observer->threadReads();
        const CodexResult<CodexProgress> first = QCoro::waitFor(CodexThreadCalls::readProgress(reads, m_id));
        QVERIFY(first.ok());
        const quint64 decodes = reads.decodes();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(QCoro::waitFor(CodexThreadCalls::readProgress(reads, m_id)).value(), first.value());
        QCOMPARE(reads.decodes(), decodes);
        QCOMPARE(runsOf(progressVerb()), 1);
        QCOMPARE(QCoro::waitFor(CodexThreadCalls::readProgress(reads, other)).value().id, other);
        QCOMPARE(reads.decodes(), decodes + 1);
        setScenario({{progressVerb(), answer(progressOf(m_id, "interrupted"))}});
        QVERIFY(appendCompletedTurn(rolloutOf(m_home, m_id), "turn-1", "More", "Done", 1764590000));
        const CodexResult<CodexProgress> next = QCoro::waitFor(CodexThreadCalls::readProgress(reads, m_id));
        QCOMPARE(next.value().state.word(), QStringLiteral("interrupted"));
        QCOMPARE(reads.decodes(), decodes + 2);
    }

    // At most kMaxAnswers answers are kept, the least recently used going first; an answer over the size bound
    // is never kept.
    void whatIsKeptIsBounded() {
        QList<FixtureThread> threads = standardThreads(CodexThreadReads::kMaxAnswers + 1);
        writeCodexHome(m_home, threads);
        QJsonObject verbs;
        for (const FixtureThread& t : threads)
            verbs.insert("--effort-state " + t.id, answer(effortOf(t.id)));
        verbs.insert("--effort-settings",
                     QJsonObject{{"stdoutFillerBytes", CodexThreadReads::kMaxAnswerBytes + 1}});
        setScenario(verbs);
        for (const FixtureThread& t : threads)
            read({"--effort-state", t.id});
        QCOMPARE(runs().size(), threads.size());
        // The first was dropped for the last; the others are still kept.
        read({"--effort-state", threads.at(1).id});
        QCOMPARE(runs().size(), threads.size());
        read({"--effort-state", threads.at(0).id});
        QCOMPARE(runs().size(), threads.size() + 1);
        read({"--effort-settings", m_id});
        read({"--effort-settings", m_id});
        QCOMPARE(runsOf("--effort-settings"), 2);
    }
};

QTEST_GUILESS_MAIN(TestCodexThreadReads)
#include "test_codex_thread_reads.moc"
