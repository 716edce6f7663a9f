// The terminal launcher with stand-in programs: a Codex CLI script whose `app-server daemon start` brings up a
// marker file (what the test's app process takes for the control socket answering), and terminal scripts that
// record how they were started.

#include "fakes/FakeLaunchedWindows.h"
#include "fakes/LogCapture.h"
#include "fakes/TestSupport.h"
#include "platform/CodexAppProcess.h"
#include "platform/Uuid.h"
#include "platform/codex/TerminalCodexLauncher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <QCoroTask>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Terminal = TerminalCodexLauncher::Terminal;

namespace {

// A plain lower-case UUID. Rows that need a bad or unusual id derive it from this one by adding
// braces or upper-casing it.
const QString kThread = QStringLiteral("019a0000-0000-7000-8000-0000000000a1");

// Mode 0700 makes the script executable, which terminalLookup depends on: there a file without
// that bit serves as the one that must be passed over.
void makeScript(const QString& path, const QByteArray& body) {
    testsupport::writeAll(path, "#!/bin/sh\n" + body);
    ::chmod(QFile::encodeName(path).constData(), 0700);
}

// The recording terminal prints its folder with pwd -P, which resolves links, so expected paths
// are resolved the same way before comparing. A path that does not exist comes back empty.
QString canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

// A new folder under the test root for each case.
QString freshDir(const QString& prefix) {
    // One counter serves all prefixes, so two cases of the same test get different folders within
    // a run, such as ensure-10 and ensure-11.
    static int serial = 0;
    const QString dir = testsupport::testRoot() + QStringLiteral("/%1-%2").arg(prefix).arg(++serial);
    QDir().mkpath(dir);
    return dir;
}

// The server "answers" once its marker exists.
class MarkerAppProcess final : public CodexAppProcess {
public:
    explicit MarkerAppProcess(QString marker) : m_marker(std::move(marker)) {}
    // The file is looked up afresh on each call, so the answer changes from none to a pid as soon
    // as a script in the background creates the marker, without any signal to the launcher.
    std::optional<pid_t> runningProcess() const override {
        return QFileInfo::exists(m_marker) ? std::optional<pid_t>(4242) : std::nullopt;
    }

private:
    QString m_marker;
};

// A folder of its own per case: a CLI script, its call log, the marker, a recording terminal.
struct Stage {
    QString dir;
    QString cli;
    QString calls;
    QString marker;
    QString terminal;
    QString records;

    // Only the recording terminal is written here. The path in cli has no file behind it until
    // cliDoes() is called, so a test that needs a working CLI must call it before using the
    // launcher.
    explicit Stage(const QString& name) : dir(freshDir(name)) {
        cli = dir + QStringLiteral("/codex");
        calls = dir + QStringLiteral("/calls.log");
        marker = dir + QStringLiteral("/server-up");
        terminal = dir + QStringLiteral("/term");
        records = dir + QStringLiteral("/records");
        // The shell's redirect in the terminal script creates a file but no folder, so records
        // must exist before the first start.
        QDir().mkpath(records);
        // Each start: its working directory, then its arguments, one per line, written whole.
        makeScript(terminal, "out=\"" + records.toUtf8() +
                                 "/run.$$\"\n{ pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
                                 ">\"$out.part\" && mv \"$out.part\" \"$out\"\n");
    }
    // daemonStart: what the script does for `app-server daemon start` (after logging the call).
    void cliDoes(const QByteArray& daemonStart) {
        // The call is logged before daemonStart runs, so a start that fails or hangs is counted
        // too. One line goes to stdout and one to stderr, which lets ensureServer() check both
        // streams in the log. The script's status is that of its last command: "exit 3" gives 3,
        // while the trailing & of upLater() gives 0.
        makeScript(cli, "echo \"$*\" >>\"" + calls.toUtf8() + "\"\n" + "echo '{\"status\":\"started\"}'\n" +
                            "echo 'starting the daemon' >&2\n" + daemonStart + "\n");
    }
    // The marker comes about 0.2 s after the script has returned, so a launcher that looks just
    // once right after the start would miss it. The delay has to stay well below serverWait in
    // shortLimits().
    QByteArray upLater() const {
        // In the background and off the pipes, as a real server comes up after `daemon start` returns.
        return "( sleep 0.2; : >\"" + marker.toUtf8() + "\" ) >/dev/null 2>&1 &";
    }
    // Splitting an empty string would give a list holding one empty entry, so a log without calls
    // is handled apart to count as 0. Trimming drops the last newline, which would otherwise add
    // an entry.
    QStringList callLog() const {
        const QByteArray bytes = testsupport::readAll(calls);
        return bytes.isEmpty() ? QStringList() : QString::fromUtf8(bytes).trimmed().split(QLatin1Char('\n'));
    }
    // The name pattern run.* also matches a record still being written, such as run.512.part; the
    // expression lets through only run.512, which appears by rename once it is whole. The order is
    // that of the pids as text, not of the starts.
    QStringList runs() const {
        return QDir(records)
            .entryList({QStringLiteral("run.*")}, QDir::Files, QDir::Name)
            .filter(QRegularExpression(QStringLiteral("^run\\.\\d+$")));
    }
    // The index must be below runs().size(), so callers first wait for the record to be there.
    // Entry 0 is the working directory and the arguments follow; an empty argument would be
    // dropped along with the end of the last line.
    QStringList run(int index) const {
        return QString::fromUtf8(testsupport::readAll(records + QStringLiteral("/") + runs().at(index)))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

// The rows that hang or never answer have to use up a bound before they end in false, so these
// values decide how long the test takes. They must still leave room for a script to start and for
// the marker's 0.2 s.
TerminalCodexLauncher::Limits shortLimits() {
    TerminalCodexLauncher::Limits limits;
    limits.daemonStart = 3s;
    limits.serverWait = 2s;
    return limits;
}

} // namespace

// Each case builds its own folder, so no marker, log or record leaks into the next. The process
// and window fakes are declared before the launcher that works with them, so they outlive it.
// Coroutines are driven to their end with QCoro::waitFor, while records written by a terminal are
// waited for with QTRY_COMPARE, since that program runs on its own.
class TestCodexLauncher : public QObject {
    Q_OBJECT

private slots:
    void terminalLookup_data() {
        QTest::addColumn<bool>("first");
        QTest::addColumn<QString>("terminalVariable");
        QTest::addColumn<QStringList>("onPath");
        QTest::addColumn<QString>("program"); // a name on PATH, "<first>", or "" for none found
        QTest::addColumn<QStringList>("flag");
        const QStringList e{QStringLiteral("-e")};
        QTest::newRow("the test's terminal first")
            << true << "xterm" << QStringList{"x-terminal-emulator", "xterm"} << "<first>" << e;
        // The order of names in onPath carries no meaning, as all of them land in one bin folder.
        // Which one wins is the lookup's own preference: here the alternative beats an xterm that
        // is both installed and named by the variable.
        QTest::newRow("the desktop's alternative")
            << false << "xterm" << QStringList{"x-terminal-emulator", "xterm"} << "x-terminal-emulator" << e;
        QTest::newRow("$TERMINAL, a known one, its own flag")
            << false << "gnome-terminal" << QStringList{"gnome-terminal", "xterm"} << "gnome-terminal"
            << QStringList{"--"};
        // The name is not among those with a flag of their own, so the lookup must take it from
        // the variable and fall back to -e.
        QTest::newRow("$TERMINAL, another one, -e")
            << false << "myterm" << QStringList{"myterm", "xterm"} << "myterm" << e;
        QTest::newRow("$TERMINAL missing: the known list")
            << false << "gone" << QStringList{"konsole", "xterm"} << "konsole" << e;
        QTest::newRow("xfce4-terminal takes -x")
            << false << "" << QStringList{"xfce4-terminal"} << "xfce4-terminal" << QStringList{"-x"};
        // An empty flag list is a valid result here and differs from finding nothing, which gives
        // no Terminal at all.
        QTest::newRow("kitty takes the command as it is")
            << false << "" << QStringList{"kitty", "xterm"} << "kitty" << QStringList();
        QTest::newRow("$TERMINAL with arguments is no program")
            << false << "kitty -1" << QStringList{"xterm"} << "xterm" << e;
        // The program is executable and on PATH, yet its name is neither in the variable nor known
        // as a terminal, so it must not be picked.
        QTest::newRow("none") << false << "" << QStringList{"not-a-terminal"} << "" << QStringList();
    }
    void terminalLookup() {
        QFETCH(bool, first);
        QFETCH(QString, terminalVariable);
        QFETCH(QStringList, onPath);
        QFETCH(QString, program);
        QFETCH(QStringList, flag);
        const QString dir = freshDir(QStringLiteral("lookup"));
        const QString bin = dir + QStringLiteral("/bin");
        QDir().mkpath(bin);
        for (const QString& name : onPath)
            makeScript(bin + QLatin1Char('/') + name, "exit 0\n");
        // A terminal that is not executable, and one in a relative PATH entry, are never taken.
        testsupport::writeAll(dir + QStringLiteral("/plain/xterm"), "#!/bin/sh\n");
        // This konsole can be reached only through the relative entry, and only while the current
        // folder is dir.
        makeScript(dir + QStringLiteral("/konsole-relative/konsole"), "exit 0\n");
        const QString firstTerminal = first ? dir + QStringLiteral("/stub-terminal") : QString();
        if (first)
            makeScript(firstTerminal, "exit 0\n");
        // The decoys come before bin, so accepting one would change the result: with xterm
        // expected, taking plain/xterm would give a path outside bin and fail the comparison. The
        // double colon adds an empty entry, and the last folder does not exist.
        const QString pathVariable = QStringLiteral("konsole-relative:") + dir + QStringLiteral("/plain::") +
                                     bin + QStringLiteral(":/nonexistent");

        const QString previous = QDir::currentPath();
        // Without this the relative entry would lead nowhere, and the rule against relative
        // entries would pass untested.
        QDir::setCurrent(dir);
        const std::optional<Terminal> found =
            TerminalCodexLauncher::findTerminal(firstTerminal, terminalVariable, pathVariable);
        // Restored before the checks, because a failing QVERIFY returns from the function and
        // would leave later tests in this folder.
        QDir::setCurrent(previous);
        if (program.isEmpty()) {
            QVERIFY(!found);
            return;
        }
        QVERIFY(found);
        QCOMPARE(found->program,
                 program == QLatin1String("<first>") ? firstTerminal : bin + QLatin1Char('/') + program);
        QCOMPARE(found->commandFlag, flag);
    }

    // The server is started only when nobody serves the socket, once, and waited for until it answers; each way
    // it can fail ends in false within the bounds.
    void ensureServer_data() {
        QTest::addColumn<QByteArray>("daemonStart");
        QTest::addColumn<bool>("servedBefore");
        QTest::addColumn<bool>("served");
        QTest::addColumn<int>("starts");
        QTest::newRow("already served: nothing runs") << QByteArray() << true << true << 0;
        // The real script text needs the marker's path, which exists only once the Stage is made,
        // so the row carries a placeholder that the test swaps for upLater().
        QTest::newRow("started, answers a little later") << QByteArray("<up later>") << false << true << 1;
        QTest::newRow("daemon start fails") << QByteArray("exit 3") << false << false << 1;
        QTest::newRow("never answers") << QByteArray("exit 0") << false << false << 1;
        // With exec, sleep takes over the shell's own process, so ending that process leaves no
        // child behind that holds the output pipes open.
        QTest::newRow("daemon start hangs") << QByteArray("exec sleep 60") << false << false << 1;
    }
    void ensureServer() {
        QFETCH(QByteArray, daemonStart);
        QFETCH(bool, servedBefore);
        QFETCH(bool, served);
        QFETCH(int, starts);
        Stage stage(QStringLiteral("ensure"));
        stage.cliDoes(daemonStart == "<up later>" ? stage.upLater() : daemonStart);
        if (servedBefore)
            testsupport::writeAll(stage.marker, "");
        MarkerAppProcess app(stage.marker);
        FakeLaunchedWindows windows;
        TerminalCodexLauncher launcher(
            app, windows, [&] { return std::optional<QString>(stage.cli); }, {}, shortLimits());
        LogCapture log(QStringLiteral("app.marlune.desktop.codex"));
        QCOMPARE(QCoro::waitFor(launcher.ensureServer()), served);
        // An exact count also shows that a failed start is not tried a second time within the
        // call.
        QCOMPARE(stage.callLog().size(), starts);
        if (starts > 0) {
            QCOMPARE(stage.callLog().first(), QStringLiteral("app-server daemon start"));
            // Its output goes to the log as it is.
            const QString all = log.messages(QtInfoMsg).join(QLatin1Char('\n'));
            QVERIFY2(all.contains(QStringLiteral("daemon start: starting the daemon")), qPrintable(all));
            // For the start that hangs, only the stderr line is required; the stdout line is asked
            // for where the script ends by itself.
            if (daemonStart != "exec sleep 60")
                QVERIFY2(all.contains(QStringLiteral("daemon start: {\"status\":\"started\"}")),
                         qPrintable(all));
        }
        if (served) {
            // A second call finds the server and starts nothing.
            QVERIFY(QCoro::waitFor(launcher.ensureServer()));
            QCOMPARE(stage.callLog().size(), starts);
        }
    }

    // Two opens at once: the serial queue lets the second see the server the first started.
    void concurrentEnsuresStartOnce() {
        Stage stage(QStringLiteral("concurrent"));
        stage.cliDoes(stage.upLater());
        MarkerAppProcess app(stage.marker);
        FakeLaunchedWindows windows;
        TerminalCodexLauncher launcher(
            app, windows, [&] { return std::optional<QString>(stage.cli); }, stage.terminal, shortLimits());
        auto first = launcher.openThread(kThread, stage.dir);
        // Called before the first is waited for, so the marker is not there yet. If both calls
        // looked for the server side by side, both would find none and the log would hold two
        // starts.
        auto second = launcher.openThread(kThread, stage.dir);
        QVERIFY(QCoro::waitFor(std::move(first)));
        QVERIFY(QCoro::waitFor(std::move(second)));
        QCOMPARE(stage.callLog(), QStringList{QStringLiteral("app-server daemon start")});
        QTRY_COMPARE(stage.runs().size(), 2);
    }

    void openThread_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("cwd"); // "<stage>": the stage's folder
        QTest::addColumn<bool>("serverStarts");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("ranIn"); // "<stage>", "<home>"; empty: no terminal ran
        QTest::newRow("in the thread's folder") << kThread << "<stage>" << true << true << "<stage>";
        // The id must reach the CLI as given, not lower-cased: the expected arguments below are
        // built from the same id.
        QTest::newRow("upper-case id") << kThread.toUpper() << "<stage>" << true << true << "<stage>";
        QTest::newRow("a folder that is gone: home")
            << kThread << "/nonexistent/folder" << true << true << "<home>";
        QTest::newRow("no folder: home") << kThread << "" << true << true << "<home>";
        QTest::newRow("a relative folder: home") << kThread << "work" << true << true << "<home>";
        // QUuid itself reads the braced form, so this row holds the launcher to the stricter
        // check.
        QTest::newRow("not a UUID") << QStringLiteral("{%1}").arg(kThread) << "<stage>" << true << false
                                    << "";
        // The id follows resume on the command line, where the CLI could read this text as an
        // option.
        QTest::newRow("an option, not an id") << QStringLiteral("--help") << "<stage>" << true << false << "";
        QTest::newRow("no server: no terminal") << kThread << "<stage>" << false << false << "";
    }
    void openThread() {
        QFETCH(QString, id);
        QFETCH(QString, cwd);
        QFETCH(bool, serverStarts);
        QFETCH(bool, opened);
        QFETCH(QString, ranIn);
        Stage stage(QStringLiteral("open"));
        stage.cliDoes(serverStarts ? stage.upLater() : QByteArray("exit 1"));
        MarkerAppProcess app(stage.marker);
        FakeLaunchedWindows windows;
        TerminalCodexLauncher launcher(
            app, windows, [&] { return std::optional<QString>(stage.cli); }, stage.terminal, shortLimits());
        const std::optional<QString> folder =
            cwd.isEmpty() ? std::nullopt
                          : std::optional<QString>(cwd == QLatin1String("<stage>") ? stage.dir : cwd);
        QCOMPARE(QCoro::waitFor(launcher.openThread(id, folder)), opened);
        if (ranIn.isEmpty()) {
            // Nothing is started for an id that is not one; a failed start opens no terminal.
            QCOMPARE(stage.callLog().size(), isStrictUuid(id) ? 1 : 0);
            QVERIFY(stage.runs().isEmpty());
            QVERIFY(windows.launches.isEmpty());
            return;
        }
        // The terminal's window is announced with its process.
        QCOMPARE(windows.launches.size(), 1);
        QVERIFY(windows.launches[0] > 0);
        QTRY_COMPARE(stage.runs().size(), 1);
        const QString where = ranIn == QLatin1String("<stage>") ? stage.dir : QDir::homePath();
        // For the first row the record reads: the stage's folder, -e, the script's path, resume,
        // the id. The stage's terminal is handed to the launcher directly and gets -e, as in the
        // first row of terminalLookup.
        QCOMPARE(stage.run(0), (QStringList{canonical(where), QStringLiteral("-e"), canonical(stage.cli),
                                            QStringLiteral("resume"), id}));
    }

    // The interactive CLI alone, at home, once the server runs; nothing without the server.
    void openCli() {
        for (const bool serverStarts : {true, false}) {
            Stage stage(QStringLiteral("open-cli"));
            stage.cliDoes(serverStarts ? stage.upLater() : QByteArray("exit 1"));
            MarkerAppProcess app(stage.marker);
            FakeLaunchedWindows windows;
            TerminalCodexLauncher launcher(
                app, windows, [&] { return std::optional<QString>(stage.cli); }, stage.terminal,
                shortLimits());
            QCOMPARE(QCoro::waitFor(launcher.openCli()), serverStarts);
            if (!serverStarts) {
                QVERIFY(stage.runs().isEmpty());
                continue;
            }
            QTRY_COMPARE(stage.runs().size(), 1);
            // Just three entries: no resume and no id follow the CLI's path.
            QCOMPARE(stage.run(0),
                     (QStringList{canonical(QDir::homePath()), QStringLiteral("-e"), canonical(stage.cli)}));
        }
    }

    void noTerminalNoOpen() {
        Stage stage(QStringLiteral("no-terminal"));
        stage.cliDoes(stage.upLater());
        MarkerAppProcess app(stage.marker);
        FakeLaunchedWindows windows;
        TerminalCodexLauncher launcher(
            app, windows, [&] { return std::optional<QString>(stage.cli); }, {}, shortLimits());
        const QByteArray path = qgetenv("PATH");
        const QByteArray terminal = qgetenv("TERMINAL");
        // The folder does not exist, so the lookup finds no terminal. The CLI script can still
        // run, as it and /bin/sh are named by full path. If it inherits this PATH its sleep is not
        // found, but the semicolon after it lets the marker be created anyway.
        qputenv("PATH", QFile::encodeName(stage.dir + QStringLiteral("/empty-bin")));
        qunsetenv("TERMINAL");
        const bool opened = QCoro::waitFor(launcher.openThread(kThread, stage.dir));
        // The environment is put back before the first check, since a failing one returns at once
        // and would leave the rest of the run without a usable PATH.
        qputenv("PATH", path);
        // A null value means the variable was not set; writing it back would turn an unset
        // TERMINAL into an empty one.
        if (!terminal.isNull())
            qputenv("TERMINAL", terminal);
        QVERIFY(!opened);
        QCOMPARE(stage.callLog().size(), 1); // the server was ensured all the same
    }

    void noCliNoServer() {
        Stage stage(QStringLiteral("no-cli"));
        MarkerAppProcess app(stage.marker);
        // A configured path that is not there gives no CLI at all, never another one found on PATH.
        FakeLaunchedWindows windows;
        TerminalCodexLauncher launcher(
            app, windows, [&] { return std::optional<QString>(stage.dir + QStringLiteral("/gone")); },
            stage.terminal, shortLimits());
        QVERIFY(!QCoro::waitFor(launcher.ensureServer()));
        // The terminal would work here, so the missing CLI alone must keep it from being started.
        QVERIFY(!QCoro::waitFor(launcher.openThread(kThread, stage.dir)));
        QVERIFY(stage.runs().isEmpty());
    }
};

// No display is needed, but a core application is: waiting for the coroutines and for child
// processes depends on its event loop.
QTEST_GUILESS_MAIN(TestCodexLauncher)
#include "test_codex_launcher.moc"
