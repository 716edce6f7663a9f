/*
 * Answers who is at the other end of a local socket, who this process runs as, and whether the
 * runtime folder is private to that user. Both the folder check and currentUid() go by the
 * effective uid.
 */
#include "platform/LocalPeer.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<uint> localPeerUid(qintptr socketDescriptor) {
    struct ucred cred {};
    socklen_t length = sizeof(cred);
    // The kernel writes back the length it filled, so a shorter answer counts as none.
    if (socketDescriptor < 0 ||
        ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
        length != sizeof(cred))
        return std::nullopt;
    return uint(cred.uid);
}

uint currentUid() {
    return uint(::geteuid());
}

RuntimeFolder privateRuntimeFolder() {
    RuntimeFolder folder;
    // Qt falls back to a private folder under /tmp when XDG_RUNTIME_DIR is unset, and repairs its mode.
    folder.path = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.path.isEmpty()) {
        folder.error = QStringLiteral("no runtime folder");
        return folder;
    }
    struct stat st {};
    // lstat() does not follow a link, so a symlink at that path ends as "not a folder".
    if (::lstat(QFile::encodeName(folder.path).constData(), &st) != 0) {
        folder.error = QStringLiteral("cannot inspect %1: %2")
                           .arg(folder.path, QString::fromLocal8Bit(std::strerror(errno)));
        return folder;
    }
    // The first check that fails sets the error. Mode 0750 & 077 leaves 050 and is refused; 0700
    // leaves 0. The path stays filled in either way.
    if (!S_ISDIR(st.st_mode))
        folder.error = QStringLiteral("%1 is not a folder").arg(folder.path);
    else if (st.st_uid != ::geteuid())
        folder.error = QStringLiteral("%1 belongs to another user (uid %2)").arg(folder.path).arg(st.st_uid);
    else if ((st.st_mode & 077) != 0)
        folder.error = QStringLiteral("%1 is open to other users").arg(folder.path);
    return folder;
}
