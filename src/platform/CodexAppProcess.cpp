/*
 * Connects to a Unix socket and takes the listener's pid from the kernel's record of the peer,
 * with no data exchanged. Any step that fails gives no pid.
 */
#include "platform/CodexAppProcess.h"

#include "platform/CodexPaths.h"
#include "platform/FileDescriptor.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

CodexAppProcess& CodexAppProcess::shared() {
    static SocketCodexAppProcess socket;
    return socket;
}

std::optional<pid_t> SocketCodexAppProcess::runningProcess() const {
    const QByteArray path = QFile::encodeName(m_socketPath.isEmpty() ? codexOwnerSocketPath() : m_socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the ending zero, which the zeroed address supplies; a longer
    // one is refused rather than cut.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    // Non-blocking: a listener with a full backlog must not hold the caller; it counts as not there.
    const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return std::nullopt;
    std::optional<pid_t> result;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        // The pid counts only when the listener ran as this process's effective user; 0 stands for
        // a peer this pid namespace cannot see.
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
            length == sizeof(credentials) && credentials.pid > 0 && credentials.uid == ::geteuid())
            result = credentials.pid;
    }
    return result;
}
