// The launcher with the real `codex app-server daemon start` on a private CODEX_HOME. The first start copies the
// whole CLI (about 424 MB) into CODEX_HOME: one start per run, and the test removes that folder at its end, after
// the real `daemon stop` and after ending by pid the `pid-update-loop` that `daemon stop` leaves behind.
// MARLUNE_TEST_NO_CODEX_DAEMON=1 leaves it out for a quick local run (never in CI).

#include "CodexFixture.h"
#include "fakes/FakeLaunchedWindows.h"
#include "fakes/LogCapture.h"
#include "fakes/TestSupport.h"
#include "platform/codex/SocketCodexAppProcess.h"
#include "platform/codex/TerminalCodexLauncher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <QCoroTask>

#include <csignal>
#include <unistd.h>

using namespace codexfixture;

namespace {

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
QList<QByteArray> statFields(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray s = stat.readAll();
    return s.mid(s.lastIndexOf(')') + 2).split(' ');
}

QByteArray commandLine(pid_t pid) {
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll().replace('\0', ' ') : QByteArray();
}

void endByPid(pid_t pid) {
    if (pid <= 0 || !processAlive(pid))
        return;
    ::kill(pid, SIGTERM);
    if (!waitUntil([pid] { return !processAlive(pid); }, 10000))
        ::kill(pid, SIGKILL);
}

} // namespace

class TestCodexDaemonCli : public QObject {
    Q_OBJECT

private:
    QString m_codex;
    QString m_home;
    pid_t m_server = 0;

private slots:
    void initTestCase() {
        // The reason is one the README lists (tests/QtTestVerdicts.cmake).
        if (qEnvironmentVariable("MARLUNE_TEST_NO_CODEX_DAEMON") == QLatin1String("1"))
            QSKIP("MARLUNE_TEST_NO_CODEX_DAEMON=1 leaves the background server out");
        m_codex = codexBinary();
        if (m_codex.isEmpty())
            QSKIP("the pinned Codex CLI is not installed (scripts/bootstrap installs it)");
        m_home = testsupport::testRoot() + QStringLiteral("/codex");
        writeCodexHome(m_home, {}, QStringLiteral("model = \"gpt-6.2-sol\"\n"));
        qputenv("CODEX_HOME", QFile::encodeName(m_home));
    }

    void cleanupTestCase() {
        if (m_home.isEmpty())
            return;
        ChildProcess stop;
        ChildProcess::Options options;
        options.program = m_codex;
        options.arguments =
            QStringList{QStringLiteral("app-server"), QStringLiteral("daemon"), QStringLiteral("stop")};
        const ChildProcess::RunResult stopped =
            stop.run(options, std::nullopt, std::chrono::seconds(60), 1 << 20);
        qInfo().noquote() << "daemon stop:" << stopped.exit.code << stopped.output.trimmed();
        QVERIFY(waitUntil([this] { return !processAlive(m_server); }, 20000));
        // What `daemon stop` leaves: its pid-update-loop, named in the updater's pid file.
        const QJsonObject updater =
            QJsonDocument::fromJson(
                testsupport::readAll(m_home + QStringLiteral("/app-server-daemon/daemon-updater.pid")))
                .object();
        const pid_t loop = pid_t(updater.value(QStringLiteral("pid")).toInteger());
        if (loop > 0 && commandLine(loop).contains("pid-update-loop") &&
            commandLine(loop).contains(QFile::encodeName(m_home)))
            endByPid(loop);
        QVERIFY(loop <= 0 || !processAlive(loop));
        endByPid(m_server); // only if `daemon stop` failed
        // The folder with the copy of the CLI goes here, before the rest of the run.
        QVERIFY(QDir(m_home).removeRecursively());
        QVERIFY(!QFileInfo::exists(m_home));
    }

    void startsTheServerOutsideTheApp() {
        SocketCodexAppProcess appProcess;
        QVERIFY(!appProcess.runningProcess());
        FakeLaunchedWindows windows;
        TerminalCodexLauncher launcher(appProcess, windows,
                                       [this] { return std::optional<QString>(m_codex); });
        LogCapture log(QStringLiteral("app.marlune.desktop.codex"));
        QElapsedTimer timer;
        timer.start();
        QVERIFY(QCoro::waitFor(launcher.ensureServer()));
        qInfo() << "first daemon start and the socket answering:" << timer.elapsed() << "ms";
        const std::optional<pid_t> server = appProcess.runningProcess();
        QVERIFY(server);
        m_server = *server;
        const QStringList said = log.messages(QtInfoMsg);
        qInfo().noquote() << said.join(QLatin1Char('\n'));
        QVERIFY(said.join(QLatin1Char('\n')).contains(QStringLiteral("\"status\":\"started\"")));

        // Its own session and group, not a child of this process: the app ending or being killed does not
        // reach it.
        const QList<QByteArray> fields = statFields(m_server);
        QVERIFY(fields.size() > 3);
        QVERIFY(fields.at(1).toInt() != ::getpid());
        QCOMPARE(fields.at(3).toInt(), int(m_server)); // session leader
        QVERIFY(fields.at(3).toInt() != ::getsid(0));
        QVERIFY(fields.at(2).toInt() != ::getpgrp());

        // Served: nothing runs again.
        log.clear();
        timer.restart();
        QVERIFY(QCoro::waitFor(launcher.ensureServer()));
        QVERIFY(!log.messages(QtInfoMsg).join(QLatin1Char('\n')).contains(QStringLiteral("daemon start")));
        QCOMPARE(appProcess.runningProcess(), std::optional<pid_t>(m_server));
    }
};

QTEST_GUILESS_MAIN(TestCodexDaemonCli)
#include "test_codex_daemon_cli.moc"
