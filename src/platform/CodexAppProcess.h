#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

// Finds the running Codex owner: on Linux the process serving the control socket under CODEX_HOME. Blocking
// (it connects to the socket), so it is called off the main thread; implementations are thread-safe. A service
// that needs it takes one in its constructor; tests pass tests/fakes/FakeCodexAppProcess.
class CodexAppProcess {
public:
    virtual ~CodexAppProcess() = default;
    virtual std::optional<pid_t> runningProcess() const = 0;

    // The Linux backend (the socket under the default CODEX_HOME).
    static CodexAppProcess& shared();
};

// The process at the other end of CODEX_HOME's control socket, read from the socket's peer credentials;
// a socket served by another user counts as none.
class SocketCodexAppProcess final : public CodexAppProcess {
public:
    // An empty path means codexOwnerSocketPath(), read from the environment at each call.
    explicit SocketCodexAppProcess(QString socketPath = {}) : m_socketPath(std::move(socketPath)) {}
    std::optional<pid_t> runningProcess() const override;

private:
    QString m_socketPath;
};
