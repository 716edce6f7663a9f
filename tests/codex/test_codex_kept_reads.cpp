// The observer's reads against the real bridge and the real Codex CLI on a hand-made CODEX_HOME: while nothing
// changed a poll or a full read starts no process at all, and each change is seen at the next read. The bridge
// and the CLI are wrapped by scripts that log each start, so starts are counted, not timed.

#include "CodexFixture.h"
#include "ObserverFixture.h"
#include "platform/CodexAppProcess.h"

#include <QDir>
#include <QDirIterator>

#include <sys/stat.h>

using namespace codexfixture;

namespace {

void makeScript(const QString& path, const QByteArray& body) {
    testsupport::writeAll(path, "#!/bin/sh\n" + body);
    ::chmod(QFile::encodeName(path).constData(), 0700);
}

QByteArray quoted(const QString& path) {
    return "'" + QFile::encodeName(path) + "'";
}

int linesIn(const QString& log, const QByteArray& word = {}) {
    int count = 0;
    for (const QByteArray& line : testsupport::readAll(log).split('\n'))
        count += !line.isEmpty() && (word.isEmpty() || line.contains(word));
    return count;
}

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
    struct Setup {
        QString home;
        QString cli;
        QString bridgeLog;
        QString cliLog;
        std::unique_ptr<ObserverFixture> fixture;
        CodexObserver* observer = nullptr;
        std::unique_ptr<ChildProcess> owner;

        int bridgeStarts(const QByteArray& verb = {}) const { return linesIn(bridgeLog, verb); }
        int serverStarts() const { return linesIn(cliLog, "app-server"); }
        void poll() const { QCoro::waitFor(observer->refreshTasks()); }
    };

    std::unique_ptr<Setup> setUp() {
        auto s = std::make_unique<Setup>();
        const QString root = testsupport::testRoot() + QStringLiteral("/setup-%1").arg(++m_homes);
        s->home = root + QStringLiteral("/codex");
        copyTree(m_fixture, s->home);
        s->cli = root + QStringLiteral("/codex-wrapper");
        s->cliLog = root + QStringLiteral("/cli.log");
        s->bridgeLog = root + QStringLiteral("/bridge.log");
        const QString bridge = root + QStringLiteral("/bridge-wrapper");
        makeScript(s->cli, "echo \"$*\" >> " + quoted(s->cliLog) + "\nexec " + quoted(m_codex) + " \"$@\"\n");
        makeScript(bridge, "echo \"$1\" >> " + quoted(s->bridgeLog) + "\nexec " + quoted(bridgeBinary()) +
                               " \"$@\" --codex " + quoted(s->cli) + "\n");
        qputenv("CODEX_HOME", QFile::encodeName(s->home));
        // The app-server's first start on a fresh home fills its databases: done before the reads.
        runBridge({QStringLiteral("--projects")}, {}, s->home, m_codex);
        s->fixture = std::make_unique<ObserverFixture>(QStringLiteral("kept"));
        CodexObserver::Periods periods;
        periods.fullReadMs = 3'600'000;
        s->observer = new CodexObserver(*s->fixture->defaults, Clock::shared().now(), CodexBridge{bridge},
                                        CodexAppProcess::shared(), s->fixture->launcher, periods);
        s->fixture->observer.reset(s->observer);
        return s;
    }

    // Polls until one starts no bridge; false when none does within several (the first reads learn the
    // threads whose rollouts the stamps take, and a fresh home's database still moves after the first starts).
    static bool settle(const Setup& s) {
        for (int i = 0; i < 8; ++i) {
            const int before = s.bridgeStarts();
            s.poll();
            if (s.bridgeStarts() == before)
                return true;
        }
        return false;
    }

    QString rolloutOf(const QString& home, const QString& id) const {
        QDirIterator it(home + QStringLiteral("/sessions"),
                        {QStringLiteral("*") + id + QStringLiteral(".jsonl")}, QDir::Files,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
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
        s->observer->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(!s->observer->refreshing(), 60000);
        QCOMPARE(s->bridgeStarts(), afterFull);
        // The quota windows count as read at the time of the kept read (a poll may move observedAt past it).
        QVERIFY(s->observer->snapshot()->limitsObservedAt.value_or(0) >= beforeLast);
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
};

QTEST_GUILESS_MAIN(TestCodexKeptReads)
#include "test_codex_kept_reads.moc"
