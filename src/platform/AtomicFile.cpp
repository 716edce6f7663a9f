#include "platform/AtomicFile.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    auto fail = [&](const QString& what) {
        if (error)
            *error = QStringLiteral("%1: %2 (%3)").arg(what, path, file.errorString());
        file.cancelWriting();
        return false;
    };
    // Unbuffered: a buffered QSaveFile flushes at commit() and drops a short write there (a full disk, a size
    // limit), so a truncated file would replace the old one and be reported as written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(QStringLiteral("cannot open for writing"));
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(QStringLiteral("cannot set permissions"));
    if (file.write(bytes) != bytes.size() || !file.flush())
        return fail(QStringLiteral("cannot write"));
    if (!file.commit())
        return fail(QStringLiteral("cannot commit"));
    return true;
}

bool writeJsonAtomically(const QString& path, const QJsonDocument& document, QString* error) {
    return writeFileAtomically(path, document.toJson(QJsonDocument::Indented), error);
}

bool readFileBounded(const QString& path, qint64 maxBytes, QByteArray* out, QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("cannot read %1 (%2)").arg(path, why);
        return false;
    };
    // Non-blocking, so a FIFO (or a device) put in the file's place cannot hold the caller in open(); the opened
    // file is then checked, so a symlink to a regular file still reads and anything else is refused.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("not a regular file"));
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return fail(QString::fromLocal8Bit(std::strerror(e)));
        }
        if (n == 0)
            break;
        if (bytes.size() + n > maxBytes) {
            ::close(fd);
            if (error)
                *error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes);
            return false;
        }
        bytes.append(buffer, n);
    }
    ::close(fd);
    *out = std::move(bytes);
    return true;
}
