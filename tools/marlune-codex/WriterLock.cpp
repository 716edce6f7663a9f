#include "WriterLock.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// /proc/locks has a line per lock on the whole system; a busy machine has thousands, a few hundred KiB.
constexpr qint64 kMaxLocksBytes = 8 * 1024 * 1024;
// /proc/self/mountinfo: a line per mount (containers and snaps make hundreds).
constexpr qint64 kMaxMountinfoBytes = 4 * 1024 * 1024;

// A /proc file whole, or nothing when it is over maxBytes or cannot be read.
std::optional<QByteArray> procFile(const char* path, qint64 maxBytes) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text;
    while (text.size() < maxBytes) {
        const QByteArray chunk = file.read(64 * 1024);
        if (chunk.isEmpty())
            break;
        text += chunk;
    }
    if (text.size() >= maxBytes)
        return std::nullopt;
    return text;
}

// A mount point as mountinfo writes it: space, tab, newline and backslash as three octal digits.
QByteArray unescaped(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && code >= 0 && code < 256) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return out;
}

bool holdsPath(const QByteArray& mountPoint, const QByteArray& path) {
    return mountPoint == "/" || path == mountPoint || path.startsWith(mountPoint + '/');
}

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

std::optional<quint64> mountDevice(const QByteArray& mountinfo, std::optional<quint64> mountId,
                                   const QByteArray& path) {
    std::optional<quint64> found;
    qsizetype longest = -1;
    for (const QByteArray& line : mountinfo.split('\n')) {
        // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": id, parent, major:minor, root, point.
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        bool idOk = false;
        const quint64 id = fields.at(0).toULongLong(&idOk);
        const QList<QByteArray> numbers = fields.at(2).split(':');
        bool majorOk = false, minorOk = false;
        const quint64 maj = numbers.size() == 2 ? numbers.at(0).toULongLong(&majorOk) : 0;
        const quint64 min = numbers.size() == 2 ? numbers.at(1).toULongLong(&minorOk) : 0;
        if (!idOk || !majorOk || !minorOk)
            continue;
        if (mountId) {
            if (id == *mountId)
                return makedev(maj, min);
            continue;
        }
        // The last of equal points is the one on top.
        const QByteArray point = unescaped(fields.at(4));
        if (holdsPath(point, path) && point.size() >= longest) {
            longest = point.size();
            found = makedev(maj, min);
        }
    }
    return found;
}

std::optional<bool> threadWriterLockHeld(const QString& codexHome, const QString& threadId) {
    const QString name =
        codexHome + QStringLiteral("/thread-writer-locks/") + threadId + QStringLiteral(".lock");
    const QByteArray path = QFile::encodeName(name);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT ? std::optional<bool>(false) : std::nullopt;
    if (!S_ISREG(st.st_mode))
        return std::nullopt;
    const std::optional<QByteArray> locks = procFile("/proc/locks", kMaxLocksBytes);
    if (!locks)
        return std::nullopt;
    if (locksListHolds(*locks, quint64(st.st_dev), quint64(st.st_ino)))
        return true;
    // Not under the device stat gives: under the file system's, when that is another.
    std::optional<quint64> mountId;
    struct statx sx {};
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &sx) == 0 &&
        (sx.stx_mask & STATX_MNT_ID) && sx.stx_ino == st.st_ino)
        mountId = sx.stx_mnt_id;
    const std::optional<QByteArray> mountinfo = procFile("/proc/self/mountinfo", kMaxMountinfoBytes);
    const QByteArray canonical = QFile::encodeName(QFileInfo(name).canonicalFilePath());
    const std::optional<quint64> device = mountinfo && (mountId || !canonical.isEmpty())
                                              ? mountDevice(*mountinfo, mountId, canonical)
                                              : std::nullopt;
    if (!device)
        return std::nullopt;
    return *device != quint64(st.st_dev) && locksListHolds(*locks, *device, quint64(st.st_ino));
}
