// Opening a Codex session from the observer against the real Codex CLI, on a private CODEX_HOME with a mock
// model on 127.0.0.1. The app is given a wrapper CLI: its `app-server daemon start` starts the real
// `codex app-server --listen unix://<control socket>` in a session of its own (the real `daemon start` would copy
// the whole CLI into CODEX_HOME first) and records the server's pid; everything else goes to the real CLI. The
// terminal is a script named first in the lookup that records how it was started.

#include "CodexFixture.h"
#include "MockModelServer.h"
#include "ObserverFixture.h"
#include "codex/CodexThreadCalls.h"
#include "fakes/FakeLaunchedWindows.h"
#include "platform/codex/SocketCodexAppProcess.h"
#include "platform/codex/TerminalCodexLauncher.h"

#include <QUuid>

#include <csignal>
#include <sys/stat.h>

using namespace codexfixture;

namespace {

void makeScript(const QString& path, const QByteArray& body) {
    testsupport::writeAll(path, "#!/bin/sh\n" + body);
    ::chmod(QFile::encodeName(path).constData(), 0700);
}

QString canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray quoted(const QString& path) {
    return "\"" + QFile::encodeName(path) + "\"";
}

} // namespace

class TestCodexOpenCli : public ObserverTestCase {
    Q_OBJECT

private:
    QString m_codex;
    QString m_home;
    QString m_work;
    QString m_cli;    // the wrapper the app is configured with
    QString m_bridge; // the bridge, told to use the wrapper
    QString m_starts; // one server pid per `daemon start`
    QString m_terminal;
    QString m_records; // one file per terminal start
    QList<FixtureThread> m_threads;
    std::unique_ptr<MockModelServer> m_model;

    QList<pid_t> serverStarts() const {
        QList<pid_t> pids;
        for (const QByteArray& line : testsupport::readAll(m_starts).split('\n')) {
            if (!line.trimmed().isEmpty())
                pids << pid_t(line.trimmed().toInt());
        }
        return pids;
    }
    QStringList terminalRuns() const {
        return QDir(m_records)
            .entryList({QStringLiteral("run.*")}, QDir::Files, QDir::Name)
            .filter(QRegularExpression(QStringLiteral("^run\\.\\d+$")));
    }
    QStringList terminalRun(const QString& name) const {
        return QString::fromUtf8(testsupport::readAll(m_records + QLatin1Char('/') + name))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    CodexSendRequest reply(const QString& threadId, const QString& text) const {
        CodexSendRequest request;
        request.threadId = threadId;
        request.requestId = newUuid();
        request.text = text;
        return request;
    }

    void writeWrappers() {
        const QString socket = m_home + QStringLiteral("/app-server-control/app-server-control.sock");
        makeScript(m_cli, "if [ \"$1 $2 $3\" = \"app-server daemon start\" ]; then\n"
                          "  mkdir -p " +
                              quoted(QFileInfo(socket).absolutePath()) +
                              "\n"
                              "  setsid " +
                              quoted(m_codex) + " app-server --listen " + quoted("unix://" + socket) +
                              " --disable plugins --disable apps --disable remote_plugin </dev/null >>" +
                              quoted(m_home + QStringLiteral("/../server.log")) +
                              " 2>&1 &\n"
                              "  echo $! >>" +
                              quoted(m_starts) +
                              "\n"
                              "  echo '{\"status\":\"started\"}'\n"
                              "  exit 0\n"
                              "fi\n"
                              "exec " +
                              quoted(m_codex) + " \"$@\"\n");
        makeScript(m_bridge, "exec " + quoted(bridgeBinary()) + " \"$@\" --codex " + quoted(m_cli) + "\n");
        makeScript(m_terminal,
                   "out=" + quoted(m_records) +
                       "/run.$$\n"
                       "{ pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >\"$out.part\" && "
                       "mv \"$out.part\" \"$out\"\n");
    }

private slots:
    void initTestCase() {
        ObserverTestCase::initTestCase();
        m_codex = codexBinary();
        if (m_codex.isEmpty())
            QSKIP("the pinned Codex CLI is not installed (scripts/bootstrap installs it)");
        m_model = std::make_unique<MockModelServer>();
        const QString root = testsupport::testRoot();
        m_work = root + QStringLiteral("/work");
        m_home = root + QStringLiteral("/codex");
        m_cli = root + QStringLiteral("/bin/codex");
        m_bridge = root + QStringLiteral("/bin/bridge");
        m_starts = root + QStringLiteral("/server-starts");
        m_terminal = root + QStringLiteral("/bin/terminal");
        m_records = root + QStringLiteral("/terminal-runs");
        QDir().mkpath(m_work);
        QDir().mkpath(m_records);
        m_threads = mockModelThreads(2, m_work);
        writeCodexHome(m_home, m_threads, mockModelConfig(m_model->port(), m_work));
        qputenv("CODEX_HOME", QFile::encodeName(m_home));
        writeWrappers();
    }

    // The servers the wrapper started are stopped by their pids.
    void cleanupTestCase() {
        for (const pid_t pid : serverStarts()) {
            ::kill(pid, SIGTERM);
            if (!waitUntil([pid] { return !processAlive(pid); }, 10000))
                ::kill(pid, SIGKILL);
        }
        m_model.reset();
    }

    // Before anyone opens a session nothing serves the socket: a reply is refused for want of the Codex app, a
    // new session is refused, nothing is made and nothing starts the server.
    void withoutTheServerNothingIsSentOrCreated() {
        const int before = rolloutCount(m_home);
        const CodexBridge bridge{m_bridge};
        const CodexResult<CodexSendReceipt> sent = QCoro::waitFor(
            CodexThreadCalls::sendReply(bridge, reply(m_threads.at(0).id, "Hello, anyone?"), false));
        QVERIFY(sent.ok());
        QCOMPARE(sent->state, QStringLiteral("rejected"));
        QCOMPARE(sent->reason, std::optional<QString>(QStringLiteral("desktop_unavailable")));

        const QJsonObject request{{"requestId", newUuid()}, {"projectId", ""},   {"text", "A new session"},
                                  {"model", "gpt-6.2-sol"}, {"effort", "low"},   {"worktree", false},
                                  {"branch", ""},           {"environment", ""}, {"environmentDigest", ""}};
        const CodexResult<QByteArray> created =
            QCoro::waitFor(bridge.run(CodexRequest(CodexVerbs::kCreateNew),
                                      QJsonDocument(request).toJson(QJsonDocument::Compact), false));
        QVERIFY(!created.ok());

        QCOMPARE(rolloutCount(m_home), before);
        QCOMPARE(m_model->requestsFor(QStringLiteral("Hello, anyone?")), 0);
        QCOMPARE(m_model->requestsFor(QStringLiteral("A new session")), 0);
        QVERIFY(serverStarts().isEmpty());
        QVERIFY(!SocketCodexAppProcess().runningProcess());
    }

    // The user opens a session: the server is started once, the session opens in the terminal in the thread's
    // folder, the followed topic's connection turns "ready", and a reply reaches a turn that server hosts.
    void openStartsTheServerAndTheSession() {
        Defaults defaults(testsupport::testRoot() + QStringLiteral("/defaults-open.json"));
        SocketCodexAppProcess appProcess;
        FakeLaunchedWindows windows;
        TerminalCodexLauncher launcher(
            appProcess, windows, [this] { return std::optional<QString>(m_cli); }, m_terminal);
        CodexObserver observer(defaults, Clock::shared().now(), CodexBridge{m_bridge}, appProcess, launcher,
                               {600'000, 600'000, 100});
        QSignalSpy passes(&observer.connection(), &CodexConnectionMonitor::passEnded);
        observer.start(fixedRead(SnapshotFixture(m_t0)));
        const CodexTask task = taskOf(taskJson(m_threads.at(0).id, "finished", {{"cwd", m_work}}));
        observer.followedTopics().followTask(task);
        // The followed topic is looked at once; with no server, the monitor then waits for word of one.
        passes.clear();
        QTRY_VERIFY_WITH_TIMEOUT(passes.count() >= 1, 30000);
        QCOMPARE(observer.connection().state(), QStringLiteral("desktop_unavailable"));
        QVERIFY(serverStarts().isEmpty()); // the app starts nothing on its own

        observer.sessionOpener().open(task);
        QTRY_COMPARE_WITH_TIMEOUT(terminalRuns().size(), 1, 60000);
        QCOMPARE(terminalRun(terminalRuns().at(0)),
                 (QStringList{canonical(m_work), QStringLiteral("-e"), canonical(m_cli),
                              QStringLiteral("resume"), task.id}));
        QCOMPARE(serverStarts().size(), 1);
        QVERIFY(!observer.error());

        // The next connection pass finds the server the app started, as the Codex app's process.
        QTRY_COMPARE_WITH_TIMEOUT(observer.connection().state(), QStringLiteral("ready"), 30000);
        QCOMPARE(observer.connection().processID(), std::optional<pid_t>(serverStarts().first()));

        const QString text = QStringLiteral("Please look at the lexer too.");
        const CodexResult<CodexSendReceipt> sent =
            QCoro::waitFor(CodexThreadCalls::sendReply(observer.bridge(), reply(task.id, text), false));
        QVERIFY(sent.ok());
        QCOMPARE(sent->state, QStringLiteral("confirmed"));
        QVERIFY(sent->turnId && !sent->turnId->isEmpty());
        QVERIFY(waitUntil([&] { return m_model->requestsFor(text) == 1; }, 20000));

        // A second open finds the server running: another terminal, no second server.
        observer.sessionOpener().open(task);
        QTRY_COMPARE_WITH_TIMEOUT(terminalRuns().size(), 2, 30000);
        QCOMPARE(serverStarts().size(), 1);
        QVERIFY(!observer.error());
        observer.stop();
    }
};

QTEST_GUILESS_MAIN(TestCodexOpenCli)
#include "test_codex_open_cli.moc"
