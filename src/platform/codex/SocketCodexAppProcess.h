#pragma once

#include "platform/CodexAppProcess.h"
#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <optional>
#include <sys/types.h>

// The process at the other end of CODEX_HOME's control socket, read from the socket's peer credentials;
// a socket served by another user counts as none. The connection that found the owner is held (it never
// speaks): while the owner keeps its end open and the socket file is the one connected through, the same owner
// is answered without connecting again, so asking every few seconds costs the owner nothing.
class SocketCodexAppProcess final : public CodexAppProcess {
public:
    // An empty path means codexOwnerSocketPath(), read from the environment at each call.
    explicit SocketCodexAppProcess(QString socketPath = {}) : m_socketPath(std::move(socketPath)) {}
    ~SocketCodexAppProcess() override;
    SocketCodexAppProcess(const SocketCodexAppProcess&) = delete;
    SocketCodexAppProcess& operator=(const SocketCodexAppProcess&) = delete;

    std::optional<pid_t> runningProcess() const override;

private:
    // The held connection still leads to a live owner through the same socket file.
    bool heldStillAnswers(const QByteArray& path) const;
    void dropHeld() const;

    QString m_socketPath;
    mutable QMutex m_mutex;
    mutable FileDescriptor m_held;
    mutable pid_t m_heldPid = 0;
    mutable QByteArray m_heldPath;
    mutable dev_t m_heldDevice = 0;
    mutable ino_t m_heldInode = 0;
};
