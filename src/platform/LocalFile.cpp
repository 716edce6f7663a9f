/*
 * Reads whole files under a size limit and writes whole buffers to a descriptor. read() checks the
 * path, opens it, checks the descriptor again and then reads until the end, without relying on the
 * size first reported. Refusals and system errors come back as an Error, while writeAll() reports
 * through errno.
 */
#include "platform/LocalFile.h"

#include "platform/FileDescriptor.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LocalFile {

namespace {

// Takes the code by value, so errno is captured before strerror() can change it.
Error systemError(int code) {
    return Error{Error::Kind::System, code, QString::fromLocal8Bit(std::strerror(code))};
}

// Called only after acceptable() said no, so a regular file with a valid size must be over the
// limit, and that size is reported.
Error refused(const struct stat& st) {
    const bool tooLarge = S_ISREG(st.st_mode) && st.st_size >= 0;
    return Error{Error::Kind::NotRegularOrTooLarge, 0, QStringLiteral("not a regular file, or too large"),
                 tooLarge ? qint64(st.st_size) : -1};
}

// Grew past the limit while it was read: how large it is now is not known.
Error grown() {
    return Error{Error::Kind::NotRegularOrTooLarge, 0, QStringLiteral("grew past the limit while read")};
}

bool acceptable(const struct stat& st, qint64 limit) {
    return S_ISREG(st.st_mode) && st.st_size >= 0 && qint64(st.st_size) <= limit;
}

} // namespace

Result<qint64> size(const QString& path, qint64 limit) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return systemError(errno);
    if (!acceptable(st, limit))
        return refused(st);
    return qint64(st.st_size);
}

Result<QByteArray> read(const QString& path, qint64 limit) {
    const QByteArray name = QFile::encodeName(path);
    // Refuse devices and FIFOs before opening them: opening some devices has effects of its own.
    struct stat before {};
    if (::stat(name.constData(), &before) != 0)
        return systemError(errno);
    if (!acceptable(before, limit))
        return refused(before);
    // Non-blocking, so a FIFO put in the file's place meanwhile cannot stall the open.
    const FileDescriptor fd(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        return systemError(errno);
    // The name may lead to another file by now, so the opened one is checked itself.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return systemError(errno);
    if (!acceptable(st, limit))
        return refused(st);
    QByteArray bytes;
    // The spare byte lets an unchanged file reach its end without growing the buffer: 10 bytes get
    // a buffer of 11, and the second read returns 0.
    bytes.resize(qsizetype(st.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > limit)
                return grown();
            // Capped at one byte over the limit, enough to prove the file too large. With a limit
            // of 20, a full buffer of 11 grows to 21, not 23. It always gains room, so a read of 0
            // means the end of the file.
            bytes.resize(qMin<qsizetype>(bytes.size() * 2 + 1, limit + 1));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return systemError(errno);
        }
        if (n == 0)
            break;
        filled += n;
    }
    if (filled > limit)
        return grown();
    bytes.truncate(filled);
    return bytes;
}

// write() may take only part of the data, so the loop advances by what was taken. A size of zero
// succeeds without touching the descriptor.
bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes does not set errno, and the caller would read a stale code.
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace LocalFile
