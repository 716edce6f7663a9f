/*
 * Gets a Codex server running and opens the Codex CLI in a terminal window, keeping the blocking
 * steps off the caller's thread. A public call gathers the settings and the environment into a
 * Context, hands that copy to a one-thread queue and resumes with the job's answer. Opening a
 * thread or the plain CLI goes through the server check first and stops there when no server
 * answers. The queued jobs look up the CLI, run the daemon command or start the terminal; they
 * report failure as false or a process id of 0 and leave the reason in the log.
 */
#include "platform/codex/TerminalCodexLauncher.h"

#include "platform/ChildProcess.h"
#include "platform/CodexAppProcess.h"
#include "platform/FileDescriptor.h"
#include "platform/LaunchedWindows.h"
#include "platform/Log.h"
#include "platform/PoolJob.h"
#include "platform/Uuid.h"
#include "platform/codex/CodexCliLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <algorithm>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr qint64 kMaxLoggedBytes = 16 * 1024;
constexpr qint64 kMaxDaemonOutput = 1024 * 1024;

// Terminals most desktops have, each with the flag after which it takes a command and its arguments as they
// are (gnome-terminal's and xfce4-terminal's "-e" would take one string and split it themselves).
struct KnownTerminal {
    const char* name;
    const char* commandFlag; // empty: the command follows the options directly
};
const KnownTerminal kKnownTerminals[] = {
    {"gnome-terminal", "--"}, {"konsole", "-e"}, {"xfce4-terminal", "-x"},
    {"alacritty", "-e"},      {"kitty", ""},     {"xterm", "-e"},
};

// An empty flag must give an empty list: a list holding one empty string would reach the terminal
// as an argument of its own, ahead of the command.
QStringList flagOf(const char* flag) {
    return *flag ? QStringList{QString::fromLatin1(flag)} : QStringList();
}

// Directories usually carry the execute bit too, so X_OK alone would accept them; the regular-file
// test rules them out. stat follows symbolic links, so a link to a program passes.
bool isExecutableFile(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    struct stat st {};
    return ::stat(bytes.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(bytes.constData(), X_OK) == 0;
}

// A program as ChildProcess runs it (an absolute path): a name is looked up in PATH's absolute entries.
std::optional<QString> resolveProgram(const QString& program, const QString& pathVariable) {
    if (program.isEmpty())
        return std::nullopt;
    // A slash means a path, which is never searched for in PATH: "/opt/bin/foo" is taken if it is
    // executable, while "bin/foo" is refused because it would depend on the current folder.
    if (program.contains(QLatin1Char('/'))) {
        if (QDir::isAbsolutePath(program) && isExecutableFile(program))
            return program;
        return std::nullopt;
    }
    // The first match wins. With ":bin:/usr/bin" the empty entry is dropped by the split, "bin" is
    // skipped as relative, and "xterm" is tried only as "/usr/bin/xterm".
    for (const QString& folder : pathVariable.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!QDir::isAbsolutePath(folder))
            continue;
        const QString candidate = folder + QLatin1Char('/') + program;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

// The process's output goes to the log as it is, line by line and bounded; nothing is read out of it.
void logOutput(const QByteArray& bytes) {
    // Cut by bytes before the split into lines, so the last line shown may be partial and may end
    // inside a UTF-8 character.
    const QByteArray shown = bytes.left(kMaxLoggedBytes);
    for (const QByteArray& line : shown.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            qCInfo(lcCodex).noquote() << "codex app-server daemon start:" << QString::fromUtf8(trimmed);
    }
    if (bytes.size() > shown.size())
        qCInfo(lcCodex) << "codex app-server daemon start: output cut at" << kMaxLoggedBytes << "bytes";
}

// What a file descriptor holds from its start, bounded.
QByteArray readBack(int fd) {
    QByteArray bytes;
    // The child writes through the same open file, which leaves the offset at the end; without the
    // rewind the first read would find nothing. A descriptor of -1, from a failed memfd_create,
    // gives empty bytes.
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0)
        return bytes;
    char chunk[4096];
    // Reading goes at least one byte past the log's bound when there is more, so logOutput can
    // tell that it cut something. Four full chunks make 16384 bytes, still below 16385, so a fifth
    // read follows and the result can reach 20480 bytes.
    while (bytes.size() < kMaxLoggedBytes + 1) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(chunk, n);
    }
    return bytes;
}

// `<cli> app-server daemon start`, run to its end. It starts the server in a session of its own, so neither
// this process's group nor the end of this call reaches the server.
ChildProcess::RunResult runDaemonStart(const QString& cli, const QStringList& environment,
                                       const QString& home, std::chrono::milliseconds timeout) {
    ChildProcess::Options options;
    options.program = cli;
    options.arguments =
        QStringList{QStringLiteral("app-server"), QStringLiteral("daemon"), QStringLiteral("start")};
    options.environment = environment;
    options.workingDirectory = home;
    // A file in memory takes what the child writes without a reader at the other end, so it can be
    // read back after the run. It must outlive the run, since the options carry only its bare
    // descriptor.
    const FileDescriptor errors(::memfd_create("codex-daemon-start", MFD_CLOEXEC));
    if (errors) {
        options.errors = ChildProcess::Stream::Fd;
        options.errorFd = errors.get();
    }
    ChildProcess child;
    ChildProcess::RunResult run = child.run(options, std::nullopt, timeout, kMaxDaemonOutput);
    logOutput(run.output);
    logOutput(readBack(errors.get()));
    return run;
}

} // namespace

TerminalCodexLauncher::TerminalCodexLauncher(CodexAppProcess& appProcess, LaunchedWindows& windows,
                                             ConfiguredCli configuredCli, QString firstTerminal,
                                             Limits limits)
    : m_appProcess(appProcess), m_windows(windows), m_configuredCli(std::move(configuredCli)),
      m_firstTerminal(std::move(firstTerminal)), m_limits(limits) {
    m_queue.setMaxThreadCount(1);
}

TerminalCodexLauncher::~TerminalCodexLauncher() {
    // The queued jobs hold a bare pointer to this object, so destruction blocks until they have
    // ended, which can take as long as a daemon start is allowed to run.
    m_queue.waitForDone();
}

QList<TerminalCodexLauncher::Terminal>
TerminalCodexLauncher::terminalCandidates(const QString& firstTerminal, const QString& terminalVariable) {
    QList<Terminal> candidates;
    if (!firstTerminal.isEmpty())
        candidates << Terminal{firstTerminal, {QStringLiteral("-e")}};
    // Debian's alternative takes "-e command arguments…" whichever terminal stands behind it.
    candidates << Terminal{QStringLiteral("x-terminal-emulator"), {QStringLiteral("-e")}};
    if (!terminalVariable.isEmpty()) {
        // A known terminal named in $TERMINAL keeps its own way of taking a command.
        const QString name = terminalVariable.mid(terminalVariable.lastIndexOf(QLatin1Char('/')) + 1);
        QStringList flag{QStringLiteral("-e")};
        for (const KnownTerminal& known : kKnownTerminals) {
            if (name == QLatin1String(known.name))
                flag = flagOf(known.commandFlag);
        }
        candidates << Terminal{terminalVariable, flag};
    }
    // The terminal from $TERMINAL may come up again here; the repeat only costs another lookup, as
    // findTerminal stops at the first one found.
    for (const KnownTerminal& known : kKnownTerminals)
        candidates << Terminal{QString::fromLatin1(known.name), flagOf(known.commandFlag)};
    return candidates;
}

std::optional<TerminalCodexLauncher::Terminal>
TerminalCodexLauncher::findTerminal(const QString& firstTerminal, const QString& terminalVariable,
                                    const QString& pathVariable) {
    // Taken by value because the program is replaced with its resolved path, while the flag chosen
    // for the candidate stays with it.
    for (Terminal candidate : terminalCandidates(firstTerminal, terminalVariable)) {
        if (const std::optional<QString> program = resolveProgram(candidate.program, pathVariable)) {
            candidate.program = *program;
            return candidate;
        }
    }
    return std::nullopt;
}

TerminalCodexLauncher::Context TerminalCodexLauncher::context() const {
    Context c;
    c.configuredCli = m_configuredCli ? m_configuredCli() : std::nullopt;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    c.environment = environment.toStringList();
    c.pathVariable = environment.value(QStringLiteral("PATH"));
    c.terminalVariable = environment.value(QStringLiteral("TERMINAL"));
    c.home = QDir::homePath();
    return c;
}

// The queue's jobs are made outside the coroutines: GCC 12 destroys a temporary holding a capture twice when
// it lives in a full expression with co_await.
PoolJob<bool> TerminalCodexLauncher::queueEnsure(Context context) {
    // The context is captured by copy: the job runs later on the queue's thread, when the caller's
    // own copy may be gone.
    return PoolJob<bool>(m_queue, [this, context] { return ensureBlocking(context); });
}

PoolJob<qint64> TerminalCodexLauncher::queueOpen(Context context, QStringList arguments,
                                                 std::optional<QString> cwd) {
    return PoolJob<qint64>(m_queue,
                           [this, context, arguments, cwd] { return openBlocking(context, arguments, cwd); });
}

QCoro::Task<bool> TerminalCodexLauncher::ensureServer() {
    PoolJob<bool> job = queueEnsure(context());
    const bool served = co_await job;
    co_return served;
}

QCoro::Task<bool> TerminalCodexLauncher::openThread(QString threadID, std::optional<QString> cwd) {
    // Refused before anything is started, so a malformed id costs neither a server nor a terminal.
    if (!isStrictUuid(threadID))
        co_return false;
    const bool served = co_await ensureServer();
    if (!served)
        co_return false;
    QStringList arguments;
    arguments << QStringLiteral("resume") << threadID;
    // The context is gathered anew, since starting the server may have taken minutes and the
    // configured CLI may have changed meanwhile.
    PoolJob<qint64> job = queueOpen(context(), arguments, cwd);
    const qint64 pid = co_await job;
    co_return launched(pid);
}

QCoro::Task<bool> TerminalCodexLauncher::openCli() {
    const bool served = co_await ensureServer();
    if (!served)
        co_return false;
    PoolJob<qint64> job = queueOpen(context(), QStringList(), std::nullopt);
    const qint64 pid = co_await job;
    co_return launched(pid);
}

bool TerminalCodexLauncher::ensureBlocking(const Context& context) const {
    // Asked inside the job, not before queueing: a job that waited behind another start then sees
    // the server that one brought up.
    if (m_appProcess.runningProcess())
        return true;
    const std::optional<QString> cli = CodexCliLocator::locate(context.configuredCli, context.pathVariable);
    if (!cli) {
        qCWarning(lcCodex) << "No usable Codex CLI: the Codex background server cannot be started";
        return false;
    }
    qCInfo(lcCodex) << "Starting the Codex background server with" << *cli;
    const ChildProcess::RunResult run =
        runDaemonStart(*cli, context.environment, context.home, m_limits.daemonStart);
    if (!run.started) {
        qCWarning(lcCodex) << "Could not run the Codex CLI:" << run.error;
        return false;
    }
    // A timeout is tested beside the exit status, and either one leads to a single last look at
    // the socket, without the wait below.
    if (run.timedOut || !run.exit.exitedWith(0)) {
        qCWarning(lcCodex) << "codex app-server daemon start failed" << (run.timedOut ? "(timed out)" : "")
                           << "exit" << run.exit.code << "signal" << run.exit.signal;
        // Someone else may have started it meanwhile.
        return m_appProcess.runningProcess().has_value();
    }
    const auto deadline = std::chrono::steady_clock::now() + m_limits.serverWait;
    for (;;) {
        if (m_appProcess.runningProcess())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        // The sleep never passes the deadline, and the socket is asked once more after it. With 20
        // ms left it sleeps 20 ms instead of 50, looks again, and only then gives up.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(50ms, deadline - now));
    }
    qCWarning(lcCodex) << "The Codex background server did not answer on its socket in time";
    return false;
}

bool TerminalCodexLauncher::launched(qint64 pid) {
    // openBlocking's 0 means that no terminal started, so nothing is recorded for it.
    if (pid <= 0)
        return false;
    m_windows.launched(pid);
    return true;
}

qint64 TerminalCodexLauncher::openBlocking(const Context& context, const QStringList& arguments,
                                           const std::optional<QString>& cwd) const {
    const std::optional<QString> cli = CodexCliLocator::locate(context.configuredCli, context.pathVariable);
    if (!cli) {
        qCWarning(lcCodex) << "No usable Codex CLI to open in a terminal";
        return 0;
    }
    const std::optional<Terminal> terminal =
        findTerminal(m_firstTerminal, context.terminalVariable, context.pathVariable);
    if (!terminal) {
        qCWarning(lcCodex) << "No terminal emulator found to open Codex in";
        return 0;
    }
    ChildProcess::Options options;
    options.program = terminal->program;
    options.arguments = terminal->commandFlag;
    // With konsole this gives "-e", the CLI's path, "resume" and the id; with kitty the CLI's path
    // comes first. Each stays a separate argument, so spaces in the path need no quoting.
    options.arguments << *cli << arguments;
    // A thread's folder may have been deleted or moved since; a missing, relative or absent one
    // falls back to the home folder, so the session still opens.
    const bool inThreadFolder = cwd && QDir::isAbsolutePath(*cwd) && QFileInfo(*cwd).isDir();
    options.workingDirectory = inThreadFolder ? *cwd : context.home;
    options.environment = context.environment;
    options.input = ChildProcess::Stream::Null;
    options.output = ChildProcess::Stream::Null;
    options.errors = ChildProcess::Stream::Null;
    QString error;
    qint64 pid = 0;
    if (!ChildProcess::startDetached(options, &error, &pid)) {
        qCWarning(lcCodex) << "Could not start the terminal:" << error;
        return 0;
    }
    return pid;
}
