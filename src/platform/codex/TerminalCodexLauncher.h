#pragma once

#include "platform/CodexLauncher.h"
#include "platform/PoolJob.h"

#include <QFuture>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <optional>

class CodexAppProcess;
class LaunchedWindows;

// The launcher's bounds.
struct TerminalCodexLauncherLimits {
    // The first start copies the CLI (about 424 MB) into CODEX_HOME.
    std::chrono::milliseconds daemonStart{120'000};
    // From the end of `daemon start` until the control socket answers.
    std::chrono::milliseconds serverWait{20'000};
};

// The Linux launcher: the Codex CLI's shared background server started with `<cli> app-server daemon start`
// (which puts the server in a session of its own and returns once it is up; it is idempotent), and a session
// opened as `<cli> resume <id>` in the desktop's terminal emulator. Blocking work (the socket check, the CLI
// lookup, `daemon start`) runs on a serial queue of its own, so two opens never start the server twice.
class TerminalCodexLauncher final : public CodexLauncher {
public:
    using Limits = TerminalCodexLauncherLimits;

    // The Codex CLI configured by the user, read on the main thread at each call (none: found on PATH).
    using ConfiguredCli = std::function<std::optional<QString>()>;

    // One way to run a command in a terminal: the terminal's program (a name looked up on PATH, or an absolute
    // path) and the arguments that come before the command.
    struct Terminal {
        QString program;
        QStringList commandFlag;
        bool operator==(const Terminal&) const = default;
    };

    // appProcess tells whether someone serves the control socket; windows is told of each terminal started.
    // firstTerminal, when not empty, is tried before the desktop's terminals, with "-e".
    TerminalCodexLauncher(CodexAppProcess& appProcess, LaunchedWindows& windows, ConfiguredCli configuredCli,
                          QString firstTerminal = {}, Limits limits = {});
    ~TerminalCodexLauncher() override;

    QCoro::Task<bool> ensureServer() override;
    QCoro::Task<bool> openThread(QString threadID, std::optional<QString> cwd) override;
    QCoro::Task<bool> openCli() override;

    // The terminals tried, in order: firstTerminal, x-terminal-emulator, $TERMINAL, then the known ones.
    static QList<Terminal> terminalCandidates(const QString& firstTerminal, const QString& terminalVariable);
    // The first candidate found (an absolute path stands for itself, a name is looked up in pathVariable's
    // absolute entries), with its program made an absolute path. Blocking file checks.
    static std::optional<Terminal> findTerminal(const QString& firstTerminal, const QString& terminalVariable,
                                                const QString& pathVariable);

private:
    // What the main thread gathers for the queue: the settings and the environment are read there only.
    struct Context {
        std::optional<QString> configuredCli;
        QStringList environment;
        QString pathVariable;
        QString terminalVariable;
        QString home;
    };
    Context context() const;
    PoolJob<bool> queueEnsure(Context context);
    // arguments follow the CLI in the terminal's command; it runs in cwd when that folder exists, else at home.
    // Answers the terminal's process id, 0 when none started.
    PoolJob<qint64> queueOpen(Context context, QStringList arguments, std::optional<QString> cwd);
    bool ensureBlocking(const Context& context) const;
    qint64 openBlocking(const Context& context, const QStringList& arguments,
                        const std::optional<QString>& cwd) const;

    // Runs on the main thread once the terminal started: its window is one the user asked for.
    bool launched(qint64 pid);

    CodexAppProcess& m_appProcess;
    LaunchedWindows& m_windows;
    ConfiguredCli m_configuredCli;
    QString m_firstTerminal;
    Limits m_limits;
    // Last, so it is destroyed first: its jobs use the members above.
    QThreadPool m_queue;
};
