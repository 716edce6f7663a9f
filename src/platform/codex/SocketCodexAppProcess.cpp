#include "platform/codex/SocketCodexAppProcess.h"

#include "platform/codex/CodexPaths.h"

#include <QFile>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

SocketCodexAppProcess::~SocketCodexAppProcess() {
    dropHeld();
}

void SocketCodexAppProcess::dropHeld() const {
    m_held.reset();
    m_heldPid = 0;
    m_heldPath.clear();
}

bool SocketCodexAppProcess::heldStillAnswers(const QByteArray& path) const {
    if (!m_held || path != m_heldPath)
        return false;
    // A new owner binds a new socket file (the path is followed: Codex links it into a folder of its own).
    struct stat file {};
    if (::stat(path.constData(), &file) != 0 || file.st_dev != m_heldDevice || file.st_ino != m_heldInode)
        return false;
    // The owner never writes to a client that has not spoken: anything to read, or a hang-up, is its end.
    pollfd held{m_held.get(), POLLIN | POLLRDHUP, 0};
    int ready = 0;
    do {
        ready = ::poll(&held, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

std::optional<pid_t> SocketCodexAppProcess::runningProcess() const {
    const QByteArray path = QFile::encodeName(m_socketPath.isEmpty() ? codexOwnerSocketPath() : m_socketPath);
    const QMutexLocker lock(&m_mutex);
    if (heldStillAnswers(path))
        return m_heldPid;
    dropHeld();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // The socket file as it is before the connection: a file bound later is another owner's.
    struct stat file {};
    if (::stat(path.constData(), &file) != 0 || !S_ISSOCK(file.st_mode))
        return std::nullopt;

    // Non-blocking: a listener with a full backlog must not hold the caller; it counts as not there.
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd)
        return std::nullopt;
    std::optional<pid_t> result;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
            length == sizeof(credentials) && credentials.pid > 0 && credentials.uid == ::geteuid())
            result = credentials.pid;
    }
    if (!result)
        return std::nullopt;
    m_held = std::move(fd);
    m_heldPid = *result;
    m_heldPath = path;
    m_heldDevice = file.st_dev;
    m_heldInode = file.st_ino;
    return result;
}
