#include "WriterLock.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// /proc/locks has a line per lock on the whole system; a busy machine has thousands, a few hundred KiB.
constexpr qint64 kMaxLocksBytes = 8 * 1024 * 1024;

} // namespace

bool locksListHolds(const QByteArray& locks, quint64 device, quint64 inode) {
    const quint64 wantMajor = major(device);
    const quint64 wantMinor = minor(device);
    for (const QByteArray& line : locks.split('\n')) {
        // "1: FLOCK  ADVISORY  WRITE 12600 fe:00:10977937 0 EOF"; a waiter's line has "->" after the number.
        for (const QByteArray& field : line.simplified().split(' ')) {
            const QList<QByteArray> parts = field.split(':');
            if (parts.size() != 3 || parts.at(2).isEmpty())
                continue;
            bool ok1 = false, ok2 = false, ok3 = false;
            const quint64 maj = parts.at(0).toULongLong(&ok1, 16);
            const quint64 min = parts.at(1).toULongLong(&ok2, 16);
            const quint64 ino = parts.at(2).toULongLong(&ok3, 10);
            if (ok1 && ok2 && ok3 && maj == wantMajor && min == wantMinor && ino == inode)
                return true;
        }
    }
    return false;
}

std::optional<bool> threadWriterLockHeld(const QString& codexHome, const QString& threadId) {
    const QByteArray path = QFile::encodeName(codexHome + QStringLiteral("/thread-writer-locks/") + threadId +
                                              QStringLiteral(".lock"));
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text;
    while (text.size() < kMaxLocksBytes) {
        const QByteArray chunk = locks.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        text += chunk;
    }
    if (text.size() >= kMaxLocksBytes)
        return std::nullopt;
    return locksListHolds(text, quint64(st.st_dev), quint64(st.st_ino));
}
