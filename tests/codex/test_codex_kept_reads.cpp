// The observer's reads and the task page's reads of a thread against the real bridge and the real Codex CLI on a
// hand-made CODEX_HOME: while nothing changed a poll, a full read or a page's read starts no process at all, and
// each change is seen at the next read. The bridge and the CLI are wrapped by scripts that log each start, so
// starts are counted, not timed.

#include "CodexFixture.h"
#include "ObserverFixture.h"
#include "codex/CodexThreadCalls.h"
#include "fakes/FakeClock.h"
#include "platform/CodexAppProcess.h"

#include <QElapsedTimer>

using namespace codexfixture;

namespace {

const CodexTask* taskIn(const CodexObserver& observer, const QString& id) {
    for (const CodexTask& task : observer.snapshot()->threads) {
        if (task.id == id)
            return &task;
    }
    return nullptr;
}

} // namespace

class TestCodexKeptReads : public ObserverTestCase {
    Q_OBJECT

private:
    QString m_codex;
    QString m_fixture;
    QList<FixtureThread> m_threads;
    int m_homes = 0;

    // One CODEX_HOME, the wrappers that log the bridge's and the CLI's starts, and an observer on them.
    struct Setup : CountedStarts {
        QString home;
        std::unique_ptr<ObserverFixture> fixture;
        CodexObserver* observer = nullptr;
        std::unique_ptr<ChildProcess> owner;

        void poll() const { QCoro::waitFor(observer->refreshTasks()); }
        // The task page's reads of a thread, through the observer's kept thread reads.
        QByteArray read(const QStringList& arguments) const {
            const CodexResult<QByteArray> answer =
                QCoro::waitFor(observer->threadReads().read(bridgefixture::requestOf(arguments)));
            return answer.ok() ? answer.value() : QByteArray();
        }
        // The page's reads, one after another or all asked before any is answered.
        QList<QByteArray> readAll(const QList<QStringList>& reads, bool atOnce) const {
            QList<QByteArray> answers;
            if (!atOnce) {
                for (const QStringList& arguments : reads)
                    answers << read(arguments);
                return answers;
            }
            std::vector<QCoro::Task<CodexResult<QByteArray>>> asked;
            for (const QStringList& arguments : reads)
                asked.push_back(observer->threadReads().read(bridgefixture::requestOf(arguments)));
            for (QCoro::Task<CodexResult<QByteArray>>& task : asked) {
                const CodexResult<QByteArray> answer = QCoro::waitFor(std::move(task));
                answers << (answer.ok() ? answer.value() : QByteArray());
            }
            return answers;
        }
    };

    std::unique_ptr<Setup> setUp(int lookAgainMs = CodexObserver::Periods{}.lookAgainMs,
                                 int taskPollMs = CodexObserver::Periods{}.taskPollMs) {
        auto s = std::make_unique<Setup>();
        const QString root = testsupport::testRoot() + QStringLiteral("/setup-%1").arg(++m_homes);
        s->home = root + QStringLiteral("/codex");
        copyTree(m_fixture, s->home);
        static_cast<CountedStarts&>(*s) = countedStarts(root, m_codex);
        qputenv("CODEX_HOME", QFile::encodeName(s->home));
        // The app-server's first start on a fresh home fills its databases: done before the reads.
        runBridge({QStringLiteral("--projects")}, {}, s->home, m_codex);
        s->fixture = std::make_unique<ObserverFixture>(QStringLiteral("kept"));
        freshObserver(*s, lookAgainMs, taskPollMs);
        return s;
    }

    // A new observer on the setup's home, in place of the one there: it has kept nothing.
    static void freshObserver(Setup& s, int lookAgainMs = CodexObserver::Periods{}.lookAgainMs,
                              int taskPollMs = CodexObserver::Periods{}.taskPollMs) {
        CodexObserver::Periods periods;
        periods.fullReadMs = 3'600'000;
        periods.lookAgainMs = lookAgainMs;
        periods.taskPollMs = taskPollMs;
        s.fixture->observer.reset();
        s.observer = new CodexObserver(*s.fixture->defaults, Clock::shared().now(), CodexBridge{s.bridge},
                                       CodexAppProcess::shared(), s.fixture->launcher, periods);
        s.fixture->observer.reset(s.observer);
    }

    static constexpr qint64 kSettleMs = 60'000;

    // The page's four reads of a thread, as its polls make them.
    static QList<QStringList> pageReads(const QString& id) {
        return {{QStringLiteral("--thread"), id, QStringLiteral("--progress")},
                {QStringLiteral("--thread"), id},
                {QStringLiteral("--effort-state"), id},
                {QStringLiteral("--effort-settings"), id}};
    }
    // Reads them all until a round starts no bridge; false when none does within a minute. A fresh home's
    // database (and its write-ahead log) goes on moving while the app-servers of the first reads end, and on a
    // busy machine that takes several rounds: each round that sees it move rightly asks Codex again.
    static bool settlePage(const Setup& s, const QString& id) {
        QElapsedTimer time;
        time.start();
        while (time.elapsed() < kSettleMs) {
            const int before = s.bridgeStarts();
            for (const QStringList& read : pageReads(id))
                s.read(read);
            if (s.bridgeStarts() == before)
                return true;
        }
        return false;
    }

    // Polls until one starts no bridge; false when none does within a minute (the first reads learn the
    // threads whose rollouts the stamps take, and a fresh home's database still moves after the first starts).
    static bool settle(const Setup& s) {
        QElapsedTimer time;
        time.start();
        while (time.elapsed() < kSettleMs) {
            const int before = s.bridgeStarts();
            s.poll();
            if (s.bridgeStarts() == before)
                return true;
        }
        return false;
    }

private slots:
    void initTestCase() {
        ObserverTestCase::initTestCase();
        m_codex = codexBinary();
        if (m_codex.isEmpty())
            QSKIP("the pinned Codex CLI is not installed (scripts/bootstrap installs it)");
        m_threads = standardThreads(24);
        m_fixture = testsupport::testRoot() + QStringLiteral("/fixture");
        writeCodexHome(m_fixture, m_threads);
    }

    // The system's clock: the bridge's answers carry its time.
    void init() {}
    void cleanup() { qunsetenv("CODEX_HOME"); }

    // Nothing changed: a poll and a full read are answered from what the app kept, at the time of the read, and
    // the picture is not published again.
    void readsStartNothingWhileNothingChanged() {
        const std::unique_ptr<Setup> s = setUp();
        QVERIFY2(settle(*s), "every poll started the bridge");
        const QList<CodexTask> threads = s->observer->snapshot()->threads;
        QCOMPARE(threads.size(), m_threads.size());
        QSignalSpy published(s->observer, &CodexObserver::snapshotChanged);
        const int bridges = s->bridgeStarts();
        const int servers = s->serverStarts();
        double observedAt = s->observer->snapshot()->observedAt;
        for (int i = 0; i < 3; ++i) {
            s->poll();
            QVERIFY(s->observer->snapshot()->observedAt >= observedAt);
            observedAt = s->observer->snapshot()->observedAt;
        }
        QCOMPARE(s->bridgeStarts(), bridges);
        QCOMPARE(s->serverStarts(), servers);
        QCOMPARE(published.count(), 0);
        QCOMPARE(s->observer->snapshot()->threads, threads);
        QVERIFY(s->observer->fresh());

        // The full read keeps its own answer: from the bridge until the home's stamps hold (an app-server let go
        // while still starting may write to the home for a while as it ends), then from what the app kept.
        bool settled = false;
        for (int i = 0; i < 8 && !settled; ++i) {
            const int before = s->bridgeStarts();
            s->observer->refresh();
            QTRY_VERIFY_WITH_TIMEOUT(!s->observer->refreshing(), 60000);
            settled = s->bridgeStarts() == before;
        }
        QVERIFY2(settled, "every full read started the bridge");
        QCOMPARE(s->bridgeStarts("--tasks"), bridges);
        const int afterFull = s->bridgeStarts();
        const double beforeLast = s->observer->snapshot()->observedAt;
        const std::optional<double> limitsAt = s->observer->snapshot()->limitsObservedAt;
        QVERIFY(limitsAt.value_or(0) > 0);
        const double asked = Clock::shared().now();
        s->observer->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!s->observer->refreshing(), 60000);
        QCOMPARE(s->bridgeStarts(), afterFull);
        // The threads count as read now. Without a login Codex reads no quota: the figures are those its
        // rollouts hold, which the stamps vouch for as for the threads, so they count as read now too.
        QVERIFY(s->observer->snapshot()->observedAt >= beforeLast);
        QVERIFY(s->observer->snapshot()->limitsFromRollouts);
        const double limitsNow = s->observer->snapshot()->limitsObservedAt.value_or(0);
        QVERIFY2(limitsNow >= asked && limitsNow == s->observer->snapshot()->observedAt,
                 qPrintable(QStringLiteral("%1 then %2, asked at %3, the threads read at %4")
                                .arg(*limitsAt, 0, 'f', 3)
                                .arg(limitsNow, 0, 'f', 3)
                                .arg(asked, 0, 'f', 3)
                                .arg(s->observer->snapshot()->observedAt, 0, 'f', 3)));
    }

    // While nothing changed the home's watch answers for the stamps: a poll, a full read and the page's reads
    // look at no file. When the watch's word has been taken for long enough, the stamps are looked at, and
    // while they hold that starts nothing either (no read at the end of a period asks Codex).
    void theWatchAnswersForTheStampsUntilTheyAreLookedAtAgain() {
        for (const int lookAgainMs : {CodexObserver::Periods{}.lookAgainMs, 0}) {
            const std::unique_ptr<Setup> s = setUp(lookAgainMs);
            const FixtureThread& target = m_threads.at(4);
            // Until a round of a poll and the page's reads starts nothing (an app-server let go may still write
            // to the home as it ends, which the next read rightly takes as a change).
            bool settled = false;
            for (int i = 0; i < 8 && !settled; ++i) {
                const int before = s->bridgeStarts();
                s->poll();
                for (const QStringList& read : pageReads(target.id))
                    s->read(read);
                settled = s->bridgeStarts() == before;
            }
            QVERIFY2(settled, "every round started the bridge");
            const int bridges = s->bridgeStarts();
            const int servers = s->serverStarts();
            const quint64 looks = s->observer->keeper().stampLooks();
            for (int i = 0; i < 3; ++i) {
                s->poll();
                for (const QStringList& read : pageReads(target.id))
                    s->read(read);
            }
            QCOMPARE(s->bridgeStarts(), bridges);
            QCOMPARE(s->serverStarts(), servers);
            if (lookAgainMs > 0)
                QCOMPARE(s->observer->keeper().stampLooks(), looks);
            else
                QCOMPARE(s->observer->keeper().stampLooks(), looks + 3);
        }
    }

    // What a read that starts Codex does to the home is no change: every app-server opens the state database
    // and its log for writing and closes them (SQLite sets the log's owner and mode), which the home's watch
    // takes for none while the files' stamps stand, and as the app-server ends SQLite may fold the log into the
    // database, which the bridge takes in for both its kept answers. The poll and the full read after it start
    // no Codex. A change made by another Codex process still is one.
    void codexsOwnReadIsNoChange() {
        const std::unique_ptr<Setup> s = setUp();
        QVERIFY2(settle(*s), "every poll started the bridge");
        s->observer->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!s->observer->refreshing(), 60000);
        const int servers = s->serverStarts();
        s->observer->quotaFreshness().read(CodexQuotaFreshness::Read::Always);
        QTRY_VERIFY_WITH_TIMEOUT(!s->observer->quotaFreshness().reading() && !s->observer->refreshing(),
                                 120000);
        QCOMPARE(s->serverStarts(), servers + 1);
        s->poll();
        s->observer->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!s->observer->refreshing(), 60000);
        QCOMPARE(s->serverStarts(), servers + 1);

        const QJsonObject request{{QStringLiteral("threadId"), m_threads.at(3).id},
                                  {QStringLiteral("name"), QStringLiteral("Renamed elsewhere")}};
        QCOMPARE(runBridge({QStringLiteral("--rename")},
                           QJsonDocument(request).toJson(QJsonDocument::Compact), s->home, m_codex)
                     .exitCode,
                 0);
        const int beforePoll = s->serverStarts();
        s->poll();
        QCOMPARE(s->serverStarts(), beforePoll + 1);
        QCOMPARE(taskIn(*s->observer, m_threads.at(3).id)->name, QStringLiteral("Renamed elsewhere"));
    }

    void eachChangeIsSeenAtTheNextPoll_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("renamed through the CLI") << "rename";
        QTest::newRow("a new rollout") << "new rollout";
        QTest::newRow("a line appended to a rollout") << "appended line";
        QTest::newRow("an owner appearing") << "owner";
    }

    void eachChangeIsSeenAtTheNextPoll() {
        QFETCH(QString, change);
        const std::unique_ptr<Setup> s = setUp();
        QVERIFY2(settle(*s), "every poll started the bridge");
        const FixtureThread& target = m_threads.at(7);
        const QString newId = standardThreads(m_threads.size() + 1).last().id;
        if (change == QLatin1String("rename")) {
            const QJsonObject request{{QStringLiteral("threadId"), target.id},
                                      {QStringLiteral("name"), QStringLiteral("Renamed by the CLI")}};
            QCOMPARE(runBridge({QStringLiteral("--rename")},
                               QJsonDocument(request).toJson(QJsonDocument::Compact), s->home, m_codex)
                         .exitCode,
                     0);
        } else if (change == QLatin1String("new rollout")) {
            const QString scratch = testsupport::testRoot() + QStringLiteral("/new-%1").arg(m_homes);
            writeCodexHome(scratch, {standardThreads(m_threads.size() + 1).last()});
            copyTree(scratch + QStringLiteral("/sessions"), s->home + QStringLiteral("/sessions"));
        } else if (change == QLatin1String("appended line")) {
            QFile file(rolloutOf(s->home, target.id));
            QVERIFY(file.open(QIODevice::Append));
            file.write(
                R"({"timestamp":"2025-12-01T10:00:00.000Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":987654,"output_tokens":1,"total_tokens":987655}},"rate_limits":null}})"
                "\n");
        } else {
            s->owner = startOwner(m_codex, s->home);
            QVERIFY(s->owner);
            // Appeared = accepting on its socket (under load it may be bound a moment before it listens).
            QTRY_VERIFY_WITH_TIMEOUT(CodexAppProcess::shared().runningProcess().has_value(), 30000);
        }
        // Reads only: with an owner, a watch may start beside the poll that went through it.
        const auto reads = [&s] { return s->bridgeStarts() - s->bridgeStarts("--watch-tasks"); };
        const int before = reads();
        s->poll();
        QCOMPARE(reads(), before + 1);
        if (change == QLatin1String("rename")) {
            QCOMPARE(taskIn(*s->observer, target.id)->name, QStringLiteral("Renamed by the CLI"));
        } else if (change == QLatin1String("new rollout")) {
            QCOMPARE(s->observer->snapshot()->threads.first().id, newId);
        } else if (change == QLatin1String("appended line")) {
            QCOMPARE(taskIn(*s->observer, target.id)->localLastTurnUsage->input_tokens, 987654);
        } else {
            // The owner's answer: states it confirms carry no sync state.
            QVERIFY(!taskIn(*s->observer, target.id)->syncState);
        }
    }

    // Running as the app runs it (its polls every 0.3 s here, where nothing would tell of a change), the
    // observer reads nothing at rest: the home watch tells it of changes, so no poll waits on a timer and none
    // comes. A change under CODEX_HOME (a rename by the CLI) reaches the rows by itself.
    void atRestNothingIsReadAndAChangeReachesTheRows() {
        const std::unique_ptr<Setup> s = setUp(CodexObserver::Periods{}.lookAgainMs, 300);
        QVERIFY2(settle(*s), "every poll started the bridge");
        s->observer->start();
        const CodexReadKeeper& keeper = s->observer->keeper();
        // At rest once two seconds pass without a read: the first reads' app-servers may still move the home's
        // databases as they end, and each move is rightly read.
        QElapsedTimer time;
        time.start();
        bool rest = false;
        while (!rest && time.elapsed() < kSettleMs) {
            const quint64 reads = keeper.reads();
            QTest::qWait(2000);
            rest = keeper.reads() == reads && !s->observer->taskPolling().waiting();
        }
        QVERIFY2(rest, "the observer read on at rest");
        QCOMPARE(keeper.pollBoundMs(300), qint64(-1));
        QVERIFY(keeper.changesTold());

        // Renamed elsewhere (the CLI, through an app-server of its own).
        const FixtureThread& target = m_threads.at(4);
        const QJsonObject request{{QStringLiteral("threadId"), target.id},
                                  {QStringLiteral("name"), QStringLiteral("Renamed while the app rests")}};
        QCOMPARE(runBridge({QStringLiteral("--rename")},
                           QJsonDocument(request).toJson(QJsonDocument::Compact), s->home, m_codex)
                     .exitCode,
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(taskIn(*s->observer, target.id)->name,
                                  QStringLiteral("Renamed while the app rests"), 60000);
        s->observer->stop();
    }

    // With an owner, a settled poll leaves one watch waiting on its socket: polls start nothing more until the
    // owner tells of a change, and the poll after it asks Codex.
    void withAnOwnerAWatchStandsInForThePolls() {
        const std::unique_ptr<Setup> s = setUp();
        s->owner = startOwner(m_codex, s->home);
        QVERIFY(s->owner);
        // The first poll learns the threads whose rollouts the stamps take; a poll that can be kept starts it.
        for (int i = 0; i < 4 && !s->observer->keeper().watching(); ++i)
            s->poll();
        QVERIFY(s->observer->keeper().watching());
        QTRY_COMPARE_WITH_TIMEOUT(s->bridgeStarts("--watch-tasks"), 1, 10000);
        const int polls = s->bridgeStarts("--tasks");
        const int before = s->bridgeStarts();
        for (int i = 0; i < 3; ++i)
            s->poll();
        QCOMPARE(s->bridgeStarts(), before);
        const FixtureThread& target = m_threads.at(3);
        const QJsonObject request{{QStringLiteral("threadId"), target.id},
                                  {QStringLiteral("name"), QStringLiteral("Renamed through the owner")}};
        QCOMPARE(runBridge({QStringLiteral("--rename")},
                           QJsonDocument(request).toJson(QJsonDocument::Compact), s->home, m_codex)
                     .exitCode,
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(!s->observer->keeper().watching(), 30000);
        s->poll();
        QCOMPARE(s->bridgeStarts("--tasks"), polls + 1);
        QCOMPARE(taskIn(*s->observer, target.id)->name, QStringLiteral("Renamed through the owner"));
        // The watch is back, and the polls go quiet again.
        QTRY_VERIFY_WITH_TIMEOUT(s->observer->keeper().watching(), 10000);
        QCOMPARE(s->serverStarts(), 0);
    }

    // With an owner and the observer running, the owner's word of a change reaches the picture by itself: the
    // loop's poll runs at once, not at the end of its period (an hour here), and a watch stands in again after
    // it.
    void withAnOwnerItsWordBringsThePollAtOnce() {
        const std::unique_ptr<Setup> s = setUp(CodexObserver::Periods{}.lookAgainMs, 3'600'000);
        s->owner = startOwner(m_codex, s->home);
        QVERIFY(s->owner);
        QTRY_VERIFY_WITH_TIMEOUT(CodexAppProcess::shared().runningProcess().has_value(), 30000);
        s->observer->start();
        for (int i = 0; i < 4 && !s->observer->keeper().watching(); ++i)
            s->poll();
        QVERIFY(s->observer->keeper().watching());
        const int polls = s->bridgeStarts("--tasks");
        const FixtureThread& target = m_threads.at(5);
        const QJsonObject request{{QStringLiteral("threadId"), target.id},
                                  {QStringLiteral("name"), QStringLiteral("Renamed through the owner")}};
        QCOMPARE(runBridge({QStringLiteral("--rename")},
                           QJsonDocument(request).toJson(QJsonDocument::Compact), s->home, m_codex)
                     .exitCode,
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(taskIn(*s->observer, target.id)->name,
                                  QStringLiteral("Renamed through the owner"), 30000);
        QVERIFY(s->bridgeStarts("--tasks") > polls);
        QTRY_VERIFY_WITH_TIMEOUT(s->observer->keeper().watching(), 10000);
        QCOMPARE(s->serverStarts(), 0);
    }

    // With an owner, a watch that runs to the end of its run with no word from the owner goes on at once as the
    // same watch (the runs are shortened here): the polls, the full reads and the page's reads stay quiet
    // through it. And the selected topic's connection, once found ready, is not asked about again while the
    // watch vouches for the thread, however long ago that was.
    void withAnOwnerAWatchThatRunsOutGoesOn() {
        const std::unique_ptr<Setup> s = setUp();
        s->owner = startOwner(m_codex, s->home);
        QVERIFY(s->owner);
        QTRY_VERIFY_WITH_TIMEOUT(CodexAppProcess::shared().runningProcess().has_value(), 30000);
        const pid_t owner = *CodexAppProcess::shared().runningProcess();
        qputenv("MARLUNE_BRIDGE_RUN_MS", "6000");
        for (int i = 0; i < 4 && !s->observer->keeper().watching(); ++i)
            s->poll();
        QVERIFY(s->observer->keeper().watching());
        const quint64 watch = s->observer->keeper().watchNumber();
        const FixtureThread& target = m_threads.at(4);
        QVERIFY2(settlePage(*s, target.id), "every round of the page's reads started the bridge");
        const int reads = s->bridgeStarts() - s->bridgeStarts("--watch-tasks");
        const int watches = s->bridgeStarts("--watch-tasks");
        QTRY_VERIFY_WITH_TIMEOUT(s->bridgeStarts("--watch-tasks") >= watches + 2, 60000);
        // The next run waits as long as the app's do.
        qunsetenv("MARLUNE_BRIDGE_RUN_MS");
        QTRY_VERIFY_WITH_TIMEOUT(s->bridgeStarts("--watch-tasks") >= watches + 3, 60000);
        QVERIFY(s->observer->keeper().watching());
        QCOMPARE(s->observer->keeper().watchNumber(), watch);
        s->poll();
        for (const QStringList& read : pageReads(target.id))
            s->read(read);
        QCOMPARE(s->bridgeStarts() - s->bridgeStarts("--watch-tasks"), reads);

        FakeClock clock(Clock::shared().now(), true);
        CodexConnectionMonitor& connection = s->observer->connection();
        QCoro::waitFor(connection.recover(target.id, owner));
        QCOMPARE(connection.state(), QStringLiteral("ready"));
        const int connections = s->bridgeStarts("--connection");
        clock.advance(60);
        QCoro::waitFor(connection.recover(target.id, owner));
        QCOMPARE(connection.state(), QStringLiteral("ready"));
        QCOMPARE(s->bridgeStarts("--connection"), connections);
        QCOMPARE(s->serverStarts(), 0);
    }

    // A thread Codex cannot read (its rollout a link to /dev/zero): a page's read of it fails, and the next
    // one fails at once without a bridge until its wait is over; the others of the thread wait their turn.
    void aThreadCodexCannotReadIsNotReadAgainAtOnce() {
        const std::unique_ptr<Setup> s = setUp();
        const FixtureThread& target = m_threads.at(6);
        const QString rollout = rolloutOf(s->home, target.id);
        QVERIFY(QFile::remove(rollout));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), rollout));
        const QStringList progress = pageReads(target.id).at(0);
        const CodexResult<QByteArray> first =
            QCoro::waitFor(s->observer->threadReads().read(bridgefixture::requestOf(progress)));
        if (first.ok())
            QSKIP("this Codex reads a thread whose rollout is /dev/zero");
        const int starts = s->bridgeStarts();
        for (int i = 0; i < 3; ++i)
            QVERIFY(
                !QCoro::waitFor(s->observer->threadReads().read(bridgefixture::requestOf(progress))).ok());
        QCOMPARE(s->bridgeStarts(), starts);
    }

    // The task page's reads of a finished thread (its progress, detail and effort) start nothing while nothing
    // changed; once the thread's rollout grows, the next read asks Codex and brings the new turn.
    void pageReadsStartNothingUntilTheRolloutGrows() {
        const std::unique_ptr<Setup> s = setUp();
        const FixtureThread& target = m_threads.at(4); // top level, its last turn completed
        QVERIFY2(settlePage(*s, target.id), "every round of the page's reads started the bridge");
        QList<QByteArray> answers;
        for (const QStringList& read : pageReads(target.id)) {
            answers << s->read(read);
            QVERIFY(QJsonDocument::fromJson(answers.last()).isObject());
        }
        const int bridges = s->bridgeStarts();
        const int servers = s->serverStarts();
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < answers.size(); ++i)
                QCOMPARE(s->read(pageReads(target.id).at(i)), answers.at(i));
        }
        QCOMPARE(s->bridgeStarts(), bridges);
        QCOMPARE(s->serverStarts(), servers);
        // The progress the page decodes was decoded when it was read: the answer kept is given again with it.
        const quint64 decodes = s->observer->threadReads().decodes();
        for (int i = 0; i < 3; ++i)
            QVERIFY(
                QCoro::waitFor(CodexThreadCalls::readProgress(s->observer->threadReads(), target.id)).ok());
        QCOMPARE(s->observer->threadReads().decodes(), decodes);

        QVERIFY(appendCompletedTurn(rolloutOf(s->home, target.id), QStringLiteral("turn-appended"),
                                    QStringLiteral("One more thing"), QStringLiteral("Done with that too."),
                                    target.mtime + 600));
        const QJsonObject progress = QJsonDocument::fromJson(s->read(pageReads(target.id).at(0)))
                                         .object()
                                         .value("progress")
                                         .toObject();
        QCOMPARE(s->bridgeStarts(), bridges + 1);
        QCOMPARE(progress.value("turnId").toString(), QStringLiteral("turn-appended"));
        QCOMPARE(progress.value("answer").toObject().value("text").toString(),
                 QStringLiteral("Done with that too."));
        // The detail is the new one: it came with that read, or (when the home moved again as that run's
        // app-server ended) it is read once on its own.
        const QJsonObject detail =
            QJsonDocument::fromJson(s->read(pageReads(target.id).at(1))).object().value("detail").toObject();
        QVERIFY2(s->bridgeStarts() - bridges <= 2, qPrintable(QString::number(s->bridgeStarts() - bridges)));
        QCOMPARE(detail.value("latestTurnId").toString(), QStringLiteral("turn-appended"));
    }

    // Without an owner, opening a page on an observer that has kept nothing starts Codex once: the first read
    // brings the others with it, and each answer is the one its own verb gives. Whether the page asks one
    // after another or all at once.
    void aPageOpensWithOneCodexStart_data() {
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("one after another") << false;
        QTest::newRow("all at once") << true;
    }

    void aPageOpensWithOneCodexStart() {
        QFETCH(bool, atOnce);
        const std::unique_ptr<Setup> s = setUp();
        const FixtureThread& target = m_threads.at(4); // top level, its last turn completed
        QList<QByteArray> expected;
        for (const QStringList& read : pageReads(target.id)) {
            const BridgeRun alone = runBridge(read, {}, s->home, m_codex);
            QCOMPARE(alone.exitCode, 0);
            expected << alone.out;
        }
        // The home as it is in use: past the first starts that still move its databases.
        QVERIFY2(settlePage(*s, target.id), "every round of the page's reads started the bridge");

        // An app-server may still move the home's databases as it ends, which the next read rightly takes as a
        // change and reads again, the page's four together: the open is made on a fresh observer until one finds
        // the home still. Each open runs the bridge for the page's reads together, and never for one alone.
        bool once = false;
        for (int open = 0; open < 8 && !once; ++open) {
            freshObserver(*s);
            const int bridges = s->bridgeStarts();
            const int together = s->bridgeStarts("--thread-reads");
            const int alone = s->bridgeStarts("--thread ") + s->bridgeStarts("--effort-");
            const int servers = s->serverStarts();
            const QList<QByteArray> answers = s->readAll(pageReads(target.id), atOnce);
            QCOMPARE(answers, expected);
            QVERIFY(s->bridgeStarts("--thread-reads") > together);
            QCOMPARE(s->bridgeStarts("--thread ") + s->bridgeStarts("--effort-"), alone);
            once = s->serverStarts() == servers + 1 && s->bridgeStarts() == bridges + 1;
            if (once) {
                // Kept as the reads alone would be: a round more starts nothing.
                for (int i = 0; i < answers.size(); ++i)
                    QCOMPARE(s->read(pageReads(target.id).at(i)), answers.at(i));
                QCOMPARE(s->serverStarts(), servers + 1);
            }
        }
        QVERIFY2(once, "every open of the page started Codex more than once");
    }

    // With an owner and its watch running, a page that opens on nothing kept runs the bridge once for its four
    // reads, whether it asks them one after another or all at once, and each answer is the one its own verb
    // gives through the owner.
    void withAnOwnerAPageOpensWithOneBridgeRun_data() {
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("one after another") << false;
        QTest::newRow("all at once") << true;
    }

    void withAnOwnerAPageOpensWithOneBridgeRun() {
        QFETCH(bool, atOnce);
        const std::unique_ptr<Setup> s = setUp();
        s->owner = startOwner(m_codex, s->home);
        QVERIFY(s->owner);
        QTRY_VERIFY_WITH_TIMEOUT(CodexAppProcess::shared().runningProcess().has_value(), 30000);
        for (int i = 0; i < 4 && !s->observer->keeper().watching(); ++i)
            s->poll();
        QVERIFY(s->observer->keeper().watching());
        const FixtureThread& target = m_threads.at(4);
        QList<QByteArray> expected;
        for (const QStringList& read : pageReads(target.id)) {
            const BridgeRun alone = runBridge(read, {}, s->home, m_codex);
            QCOMPARE(alone.exitCode, 0);
            expected << alone.out;
        }
        s->observer->threadReads().reset();
        const int bridges = s->bridgeStarts() - s->bridgeStarts("--watch-tasks");
        const QList<QByteArray> answers = s->readAll(pageReads(target.id), atOnce);
        QCOMPARE(answers, expected);
        QCOMPARE(s->bridgeStarts() - s->bridgeStarts("--watch-tasks"), bridges + 1);
        QCOMPARE(s->bridgeStarts("--thread-reads"), 1);
        QCOMPARE(s->serverStarts(), 0);
    }

    // With an owner, the watch that waits on it stands in for the page's reads: they start nothing while it
    // runs; a rename through the owner ends it, and the next detail read asks Codex and brings the new name.
    void withAnOwnerTheWatchStandsInForThePagesReads() {
        const std::unique_ptr<Setup> s = setUp();
        s->owner = startOwner(m_codex, s->home);
        QVERIFY(s->owner);
        for (int i = 0; i < 4 && !s->observer->keeper().watching(); ++i)
            s->poll();
        QVERIFY(s->observer->keeper().watching());
        const FixtureThread& target = m_threads.at(4);
        QVERIFY2(settlePage(*s, target.id), "every round of the page's reads started the bridge");
        const int before = s->bridgeStarts();
        for (int round = 0; round < 3; ++round) {
            for (const QStringList& read : pageReads(target.id))
                QVERIFY(QJsonDocument::fromJson(s->read(read)).isObject());
        }
        QCOMPARE(s->bridgeStarts(), before);
        const QJsonObject request{{QStringLiteral("threadId"), target.id},
                                  {QStringLiteral("name"), QStringLiteral("Renamed through the owner")}};
        QCOMPARE(runBridge({QStringLiteral("--rename")},
                           QJsonDocument(request).toJson(QJsonDocument::Compact), s->home, m_codex)
                     .exitCode,
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(!s->observer->keeper().watching(), 30000);
        const QJsonObject detail =
            QJsonDocument::fromJson(s->read(pageReads(target.id).at(1))).object().value("detail").toObject();
        QCOMPARE(s->bridgeStarts(), before + 1);
        QCOMPARE(detail.value("name").toString(), QStringLiteral("Renamed through the owner"));
        QCOMPARE(s->serverStarts(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCodexKeptReads)
#include "test_codex_kept_reads.moc"
