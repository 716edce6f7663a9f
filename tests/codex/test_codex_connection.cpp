#include "BridgeFixture.h"
#include "CodexFixture.h"
#include "ObserverFixture.h"

#include "codex/CodexConnectionMonitor.h"
#include "fakes/FakeCodexAppProcess.h"

#include <QDir>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace bridgefixture;

namespace {

// A monitor on the fake bridge and a fake Codex app, with no loop running; tests drive recover() themselves.
struct MonitorFixture {
    FakeCodexAppProcess app;
    std::optional<QString> selected;
    CodexReadKeeper keeper{bridge(), app, 60'000};
    CodexConnectionMonitor monitor{bridge(), app, keeper, [this] { return selected; }, 60'000};
};

QJsonObject reply(const QString& id, const QString& state, const QJsonObject& extra = {}) {
    return withFields({{"stdout", QJsonObject{{"id", id}, {"state", state}}}}, extra);
}

int connectionRuns() {
    int n = 0;
    for (const QJsonObject& run : runs())
        n += run.value("verb").toString().startsWith("--connection") ? 1 : 0;
    return n;
}

} // namespace

class TestCodexConnection : public ObserverTestCase {
    Q_OBJECT
    QString m_gate;

    void recover(CodexConnectionMonitor& monitor, const QString& thread, std::optional<pid_t> pid) {
        QCoro::waitFor(monitor.recover(thread, pid));
    }

private slots:
    void init() {
        ObserverTestCase::init();
        static int n = 0;
        m_gate = testsupport::testRoot() + "/gate-" + QString::number(++n);
    }

    void stateMachine() {
        setScenario({{"--connection " + ids::A, reply(ids::A, "ready")},
                     {"--connection " + ids::B, reply(ids::B, "owner_unavailable")}});
        MonitorFixture f;
        CodexConnectionMonitor& monitor = f.monitor;
        QStringList seen;
        connect(&monitor, &CodexConnectionMonitor::stateChanged, this, [&] { seen << monitor.state(); });

        // No Codex app: nothing is asked.
        recover(monitor, ids::A, std::nullopt);
        QCOMPARE(monitor.state(), QStringLiteral("desktop_unavailable"));
        QCOMPARE(monitor.threadID(), std::optional<QString>(ids::A));
        QCOMPARE(connectionRuns(), 0);

        // The app appears: recovering while the bridge is asked, then its answer.
        recover(monitor, ids::A, 100);
        QCOMPARE(seen, (QStringList{"recovering", "ready"}));
        QCOMPARE(monitor.checkedAt(), m_t0);
        QCOMPARE(monitor.processID(), std::optional<pid_t>(100));
        QVERIFY(!monitor.checking());
        QCOMPARE(connectionRuns(), 1);

        // "ready" is asked again only after 15 s, and stays "ready" while it is.
        m_clock->advance(10);
        recover(monitor, ids::A, 100);
        QCOMPARE(connectionRuns(), 1);
        m_clock->advance(4.9);
        recover(monitor, ids::A, 100);
        QCOMPARE(connectionRuns(), 1);
        m_clock->advance(0.1);
        seen.clear();
        recover(monitor, ids::A, 100);
        QCOMPARE(connectionRuns(), 2);
        QCOMPARE(seen, QStringList{});
        QCOMPARE(monitor.checkedAt(), m_t0 + 15);

        // A new app process resets the state and asks again in the same pass.
        seen.clear();
        recover(monitor, ids::A, 200);
        QCOMPARE(seen, (QStringList{"desktop_unavailable", "recovering", "ready"}));
        QCOMPARE(connectionRuns(), 3);

        // Another thread: the same reset; a state other than "ready" is asked on every pass.
        seen.clear();
        recover(monitor, ids::B, 200);
        QCOMPARE(seen, (QStringList{"desktop_unavailable", "recovering", "owner_unavailable"}));
        recover(monitor, ids::B, 200);
        QCOMPARE(connectionRuns(), 5);

        // The app quits: no bridge, "desktop_unavailable".
        recover(monitor, ids::B, std::nullopt);
        QCOMPARE(monitor.state(), QStringLiteral("desktop_unavailable"));
        QCOMPARE(monitor.checkedAt(), CodexConnectionMonitor::kDistantPast);
        QCOMPARE(connectionRuns(), 5);

        // A selected id that is not a UUID leaves everything as it is.
        recover(monitor, "abc", 300);
        QCOMPARE(monitor.threadID(), std::optional<QString>(ids::B));
        QCOMPARE(monitor.processID(), std::nullopt);
        QCOMPARE(connectionRuns(), 5);
    }

    // A reply that does not echo the thread or names no known state counts as a failure, like a failed run.
    void badRepliesCountAsFailures_data() {
        QTest::addColumn<QJsonObject>("action");
        QTest::newRow("another thread's id") << reply(ids::B, "ready");
        QTest::newRow("id in other letter case") << reply(ids::A.toUpper(), "ready");
        QTest::newRow("unknown state") << reply(ids::A, "Ready");
        QTest::newRow("recovering is not a bridge state") << reply(ids::A, "recovering");
        QTest::newRow("missing state") << QJsonObject{{"stdout", QJsonObject{{"id", ids::A}}}};
        QTest::newRow("failed run") << QJsonObject{{"exit", 1}};
    }
    void badRepliesCountAsFailures() {
        QFETCH(QJsonObject, action);
        setScenario({{"--connection", reply(ids::A, "ready")}});
        MonitorFixture f;
        CodexConnectionMonitor& monitor = f.monitor;
        recover(monitor, ids::A, 100);
        QCOMPARE(monitor.state(), QStringLiteral("ready"));
        setScenario({{"--connection", action}});
        m_clock->advance(20);
        recover(monitor, ids::A, 100);
        QCOMPARE(monitor.state(), QStringLiteral("desktop_unavailable"));
        QCOMPARE(monitor.checkedAt(), m_t0); // a failure leaves the time of the last report
        QCOMPARE(connectionRuns(), 1);
    }

    // A check for the previous thread completes after the selection moved: its state does not count.
    void resultForAnotherTargetDoesNotCount() {
        setScenario(
            {{"--connection " + ids::A, reply(ids::A, "ready", {{"waitForFiles", QJsonArray{m_gate}}})},
             {"--connection " + ids::B, reply(ids::B, "ready")}});
        MonitorFixture f;
        CodexConnectionMonitor& monitor = f.monitor;
        auto first = monitor.recover(ids::A, 100);
        QTRY_COMPARE_WITH_TIMEOUT(connectionRuns(), 1, 30000);
        QVERIFY(monitor.checking());
        // While a check is in flight no other starts; the target is already switched.
        QCoro::waitFor(monitor.recover(ids::B, 100));
        QCOMPARE(monitor.threadID(), std::optional<QString>(ids::B));
        QCOMPARE(monitor.state(), QStringLiteral("desktop_unavailable"));
        testsupport::writeAll(m_gate, "go");
        QCoro::waitFor(std::move(first));
        QCOMPARE(monitor.state(), QStringLiteral("desktop_unavailable"));
        QVERIFY(!monitor.checking());
        QCoro::waitFor(monitor.recover(ids::B, 100));
        QCOMPARE(monitor.state(), QStringLiteral("ready"));
    }

    void invalidate() {
        setScenario({{"--connection", reply(ids::A, "ready")}});
        MonitorFixture f;
        CodexConnectionMonitor& monitor = f.monitor;
        recover(monitor, ids::A, 100);
        monitor.invalidate(ids::B);
        QCOMPARE(monitor.state(), QStringLiteral("ready"));
        QCOMPARE(monitor.checkedAt(), m_t0);
        monitor.invalidate(ids::A);
        QCOMPARE(monitor.state(), QStringLiteral("desktop_unavailable"));
        QCOMPARE(monitor.checkedAt(), CodexConnectionMonitor::kDistantPast);
        recover(monitor, ids::A, 100);
        QCOMPARE(connectionRuns(), 2);
        QCOMPARE(monitor.state(), QStringLiteral("ready"));
    }

    // With an owner, the observer's watch hears of every change to threads: a "ready" thread of which the
    // watch's poll still says what it said is not asked about again, however long ago; a poll that says
    // something new of it (here its name) asks again, a watch that ended on nothing about it does not, and with
    // no watch running the 15 s come back.
    void aReadyThreadTheOwnersWatchVouchesForIsNotAskedAgain() {
        const QList<codexfixture::FixtureThread> threads = codexfixture::standardThreads(1);
        const QString id = threads.first().id;
        const QString home = testsupport::testRoot() + QStringLiteral("/vouched-home");
        codexfixture::writeCodexHome(home, threads);
        qputenv("CODEX_HOME", QFile::encodeName(home));
        ObserverFixture f("vouched");
        CodexObserver& observer = f.make();
        f.app.set(::getpid());
        const QString told = testsupport::testRoot() + QStringLiteral("/vouched-told-");
        const auto owned = [&](const QString& name, int watch, bool watching = true) {
            const QJsonObject task = taskJson(id, "finished",
                                              {{"name", name},
                                               {"eventAt", 1764583230},
                                               {"turnId", "turn-0"},
                                               {"lastState", "finished"},
                                               {"revision", name + QString::number(watch)}});
            QJsonObject watchAction{{"waitForFiles", QJsonArray{told + QString::number(watch)}},
                                    {"waitTimeoutMs", 60000},
                                    {"stdout", QJsonObject{{"changed", true}}}};
            setScenario({{"--connection", reply(id, "ready")},
                         {"--tasks", QJsonObject{{"stdoutText", QString::fromUtf8(snapshotBytes(
                                                                    SnapshotFixture(m_t0, {task})))}}},
                         {"--watch-tasks", watching ? watchAction : QJsonObject{{"exit", 1}}}});
        };
        const auto pollUntilWatched = [&] {
            for (int i = 0; i < 4 && !observer.keeper().watching(); ++i)
                QCoro::waitFor(observer.refreshTasks());
            QVERIFY(observer.keeper().watching());
            QTRY_VERIFY_WITH_TIMEOUT(runs().size() > 0 && runs().last().value("verb") == "--watch-tasks",
                                     10000);
        };
        const auto endWatch = [&](int watch) {
            testsupport::writeAll(told + QString::number(watch), "told");
            QTRY_VERIFY_WITH_TIMEOUT(!observer.keeper().watching(), 10000);
        };
        CodexConnectionMonitor& monitor = observer.connection();

        owned("Thread", 1);
        pollUntilWatched();
        recover(monitor, id, ::getpid());
        QCOMPARE(monitor.state(), QStringLiteral("ready"));
        QCOMPARE(connectionRuns(), 1);
        for (int i = 0; i < 3; ++i) {
            m_clock->advance(20);
            recover(monitor, id, ::getpid());
        }
        QCOMPARE(connectionRuns(), 1);

        owned("Renamed", 2);
        endWatch(1);
        pollUntilWatched();
        m_clock->advance(20);
        recover(monitor, id, ::getpid());
        QCOMPARE(connectionRuns(), 1);
        QCOMPARE(monitor.state(), QStringLiteral("ready"));

        owned("Renamed", 3);
        endWatch(2);
        pollUntilWatched();
        m_clock->advance(20);
        recover(monitor, id, ::getpid());
        QCOMPARE(connectionRuns(), 0);

        // No watch after this one: the 15 s rule (the last report is 40 s old).
        owned("Renamed", 4, false);
        endWatch(3);
        recover(monitor, id, ::getpid());
        QCOMPARE(connectionRuns(), 1);
        m_clock->advance(14);
        recover(monitor, id, ::getpid());
        QCOMPARE(connectionRuns(), 1);
        m_clock->advance(1);
        recover(monitor, id, ::getpid());
        QCOMPARE(connectionRuns(), 2);
        qunsetenv("CODEX_HOME");
    }

    // The loop checks the selected topic against the Codex app it finds, when something tells it to: with no
    // selection, or no app while its socket is watched, or a "ready" the 15 s have not yet aged, no pass waits on
    // a timer; the selection and the owner's socket coming or going bring one at once. stop() ends a check in
    // flight.
    void loopFollowsTheSelectionAndTheApp() {
        setScenario({{"--connection " + ids::A, reply(ids::A, "ready")},
                     {"--connection " + ids::B, reply(ids::B, "ready", {{"sleepMs", 60000}})},
                     {"*", QJsonObject{{"exit", 1}}}});
        const QString home = testsupport::testRoot() + QStringLiteral("/loop-home");
        const QString folder = home + QStringLiteral("/app-server-control");
        const QString socket = folder + QStringLiteral("/app-server-control.sock");
        QVERIFY(QDir().mkpath(folder));
        qputenv("CODEX_HOME", QFile::encodeName(home));
        // An owner's socket appearing, as the fake app appears.
        const auto bound = [&socket] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(socket);
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            QVERIFY(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
            ::close(fd);
        };
        ObserverFixture f("loop");
        CodexObserver& observer = f.make({60'000, 60'000, 30});
        CodexConnectionMonitor& monitor = observer.connection();
        QSignalSpy passes(&monitor, &CodexConnectionMonitor::passEnded);
        observer.start(fixedRead(SnapshotFixture(m_t0)));
        QTRY_VERIFY_WITH_TIMEOUT(passes.count() >= 1, 30000);
        QVERIFY(!monitor.waiting()); // no selected topic
        QCOMPARE(connectionRuns(), 0);

        passes.clear();
        observer.followedTopics().followTask(taskOf(taskJson(ids::A, "working")));
        QTRY_VERIFY_WITH_TIMEOUT(passes.count() >= 1, 30000);
        QCOMPARE(monitor.threadID(), std::optional<QString>(ids::A));
        QCOMPARE(monitor.state(), QStringLiteral("desktop_unavailable"));
        QVERIFY(!monitor.waiting()); // no Codex app, and its coming is told
        QCOMPARE(connectionRuns(), 0);

        f.app.set(4242);
        bound();
        QTRY_COMPARE_WITH_TIMEOUT(monitor.state(), QStringLiteral("ready"), 30000);
        QCOMPARE(monitor.processID(), std::optional<pid_t>(4242));
        QVERIFY(monitor.waiting()); // asked again once the 15 s are up
        f.app.set(0);
        QVERIFY(QFile::remove(socket));
        QTRY_COMPARE_WITH_TIMEOUT(monitor.state(), QStringLiteral("desktop_unavailable"), 30000);

        f.app.set(4243);
        bound();
        observer.followedTopics().followTask(taskOf(taskJson(ids::B, "working")));
        QTRY_VERIFY_WITH_TIMEOUT(monitor.checking(), 30000);
        QCOMPARE(monitor.state(), QStringLiteral("recovering"));
        QTRY_VERIFY_WITH_TIMEOUT(runs().size() > 0 && runs().last().value("verb").toString().endsWith(ids::B),
                                 30000);
        const qint64 pid = runs().last().value("pid").toInteger();
        observer.stop();
        QVERIFY(!monitor.checking());
        QTRY_VERIFY_WITH_TIMEOUT(
            testsupport::readAll(QStringLiteral("/proc/%1/stat").arg(pid)).isEmpty() ||
                testsupport::readAll(QStringLiteral("/proc/%1/stat").arg(pid)).contains(") Z"),
            5000);
        QCOMPARE(monitor.state(), QStringLiteral("recovering"));
        qunsetenv("CODEX_HOME");
    }
};

QTEST_GUILESS_MAIN(TestCodexConnection)
#include "test_codex_connection.moc"
