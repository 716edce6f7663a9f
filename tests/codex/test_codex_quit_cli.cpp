// The app quits while Codex fills its state database on a first start in a large CODEX_HOME, against the real
// bridge and the real Codex CLI. The fill is cut short by any signal, which leaves it marked as running: every
// later start in that home, the user's own codex included, then waits 30 s and gives up. The app's quit cancels
// the running read, which signals the bridge's process group; the app-server, in a group of its own, must see
// none of it, finish its fill and end on its own.

#include "CodexFixture.h"
#include "ObserverFixture.h"

#include <QElapsedTimer>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace codexfixture;

namespace {

// A bridge of this process and the app-server it started, once there is one.
bool findAppServer(pid_t* bridge, pid_t* appServer) {
    for (const pid_t child : childrenOf(::getpid())) {
        for (const pid_t grandchild : childrenOf(child)) {
            const QByteArray command =
                testsupport::readAll(QStringLiteral("/proc/%1/cmdline").arg(grandchild));
            if (command.contains("app-server")) {
                *bridge = child;
                *appServer = grandchild;
                return true;
            }
        }
    }
    return false;
}

} // namespace

class TestCodexQuitCli : public ObserverTestCase {
    Q_OBJECT

private:
    QString m_codex;

private slots:
    void initTestCase() {
        ObserverTestCase::initTestCase();
        m_codex = codexBinary();
        if (m_codex.isEmpty())
            QSKIP("the pinned Codex CLI is not installed (scripts/bootstrap installs it)");
    }

    // The system's clock: the bridge's answers carry its time.
    void init() {}
    void cleanup() { qunsetenv("CODEX_HOME"); }

    void quitDuringTheFirstFillLeavesTheHomeUsable() {
        const QString root = testsupport::testRoot() + QStringLiteral("/quit");
        const QString home = root + QStringLiteral("/codex");
        // 2 GiB of rollouts, none over the size a first start may fill from, in lines of a MiB.
        const QList<FixtureThread> threads = standardThreads(8);
        writeCodexHome(home, threads);
        for (const FixtureThread& thread : threads)
            QVERIFY(padRollout(rolloutOf(home, thread.id), 250LL * 1024 * 1024));
        const QString bridge = root + QStringLiteral("/bridge-wrapper");
        testsupport::writeAll(bridge, "#!/bin/sh\nexec '" + QFile::encodeName(bridgeBinary()) +
                                          "' \"$@\" --codex '" + QFile::encodeName(m_codex) + "'\n");
        ::chmod(QFile::encodeName(bridge).constData(), 0700);
        qputenv("CODEX_HOME", QFile::encodeName(home));

        // The app's observer starts its first full read (its steps go through the event loop): the bridge starts Codex, which fills its database.
        ObserverFixture fixture(QStringLiteral("quit"));
        CodexObserver::Periods periods;
        periods.fullReadMs = 3'600'000;
        periods.taskPollMs = 3'600'000;
        fixture.observer =
            std::make_unique<CodexObserver>(*fixture.defaults, Clock::shared().now(), CodexBridge{bridge},
                                            fixture.app, fixture.launcher, periods);
        fixture.observer->start();
        pid_t bridgePid = 0;
        pid_t appServer = 0;
        QVERIFY(QTest::qWaitFor([&] { return findAppServer(&bridgePid, &appServer); }, 30000));
        QVERIFY(QTest::qWaitFor([&] { return readsARollout(appServer); }, 30000));
        QVERIFY(processGroupOf(appServer) != processGroupOf(bridgePid));

        // The app quits mid-fill: its read is cancelled, the bridge's group signalled.
        fixture.observer->stop();
        QVERIFY(QTest::qWaitFor([&] { return !processAlive(bridgePid); }, 10000));
        QVERIFY2(processAlive(appServer), "the app-server went with the bridge");

        // Let go, the app-server ends on its own once its fill is done.
        const bool ended = QTest::qWaitFor([&] { return !processAlive(appServer); }, 240000);
        if (!ended)
            ::kill(appServer, SIGKILL); // not to outlive the test
        QVERIFY(ended);

        // The user's own codex starts at once in that home: the fill is not left marked as running.
        QElapsedTimer timer;
        timer.start();
        StdioAppServer cli(m_codex, home);
        const QJsonObject listed = cli.call(QStringLiteral("thread/list"), {{QStringLiteral("limit"), 5}});
        const QByteArray log = testsupport::readAll(root + QStringLiteral("/holder.log"));
        QVERIFY2(listed.contains(QStringLiteral("result")), log.constData());
        QVERIFY2(!log.contains("backfill"), log.constData());
        qInfo("The CLI answered its first call %lld ms after it started", qlonglong(timer.elapsed()));
    }
};

QTEST_GUILESS_MAIN(TestCodexQuitCli)
#include "test_codex_quit_cli.moc"
