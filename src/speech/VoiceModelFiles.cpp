/*
 * Hashes, copies, moves and removes model files and folders, and reports each system failure as a
 * VoiceError with its errno and the path. The functions share no state: each works from the paths
 * it is given, and system calls get those paths through native. valid compares a file with its
 * declared size and digest, and copyFile only ever creates a new file. place is the step that
 * replaces an existing file, so whatever it is given must have been verified before.
 */
#include "speech/VoiceModelFiles.h"

#include "platform/FileDescriptor.h"
#include "platform/LocalFile.h"
#include "platform/Storage.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VoiceModelFiles {
namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// Callback for nftw in removeTree. The C remove deletes a file or an empty folder, and a link
// itself rather than its target. A result other than 0 stops the walk and becomes nftw's own
// result.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    return ::remove(path) == 0 ? 0 : -1;
}

} // namespace

QString location(const QString& folder, const VoiceModelFile& file) {
    return folder + QLatin1Char('/') + file.folder + QLatin1Char('/') + file.name;
}

VoiceResult<bool> valid(const QString& path, const VoiceModelFile& file) {
    const QByteArray name = native(path);
    struct stat st {};
    // lstat describes a link rather than its target, so a link fails the S_ISREG test below and
    // gives false, not an error.
    if (::lstat(name.constData(), &st) != 0)
        return VoiceError::posix(errno, QStringLiteral("cannot inspect %1").arg(path));
    if (!S_ISREG(st.st_mode) || st.st_size != file.bytes)
        return false;
    // The path may have changed since lstat: with O_NOFOLLOW a link put there meanwhile makes open
    // fail instead of being followed.
    FileDescriptor in{::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (!in)
        return VoiceError::posix(errno, QStringLiteral("cannot open %1").arg(path));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(kChunkBytes, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), size_t(buffer.size()));
        // A signal interrupted the read before any byte arrived; nothing is lost by asking again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return VoiceError::posix(errno, QStringLiteral("cannot read %1").arg(path));
        if (n == 0)
            break;
        total += n;
        if (total > file.bytes)
            return false; // it grew while being read
        // Only the n bytes just read count; the rest of the buffer is uninitialized or left from
        // an earlier read.
        hash.addData(QByteArrayView(buffer.constData(), n));
    }
    // The total is compared again because the file may have shrunk since lstat. toHex writes
    // lower-case digits, so a digest in upper case would not match.
    return total == file.bytes && QString::fromLatin1(hash.result().toHex()) == file.sha256;
}

VoiceResult<void> makeFolders(const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'));
    QString prefix;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // For "/a//b" the parts are "", "a", "" and "b", and prefix grows through "", "/a", "/a/"
        // and "/a//b". Empty parts still add their slash but create nothing, so mkdir runs for
        // "/a" and "/a//b".
        prefix += (i == 0 ? QString() : QStringLiteral("/")) + parts[i];
        if (parts[i].isEmpty())
            continue;
        const QByteArray name = native(prefix);
        if (::mkdir(name.constData(), 0700) == 0)
            continue;
        // Kept because the stat below may overwrite errno.
        const int error = errno;
        struct stat st {};
        // stat follows links, so a link to a folder counts as a folder. Anything else under that
        // name is reported as ENOTDIR, since "exists" would not explain the failure.
        if (error != EEXIST || ::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return VoiceError::posix(error == EEXIST ? ENOTDIR : error,
                                     QStringLiteral("cannot create %1").arg(prefix));
    }
    return {};
}

VoiceResult<void> checkRoom(const Storage& storage, const QString& path, qint64 needed) {
    const Storage::Space space = storage.available(path);
    if (space.error != 0)
        return VoiceError::posix(space.error, QStringLiteral("cannot read the free space at %1").arg(path));
    // A missing figure becomes 0, which refuses even a need of 0 bytes. The comparison is strict:
    // 100 bytes needed with exactly 100 free is refused.
    const qint64 available = space.available.value_or(0);
    if (needed >= available)
        return VoiceError::make(
            VoiceError::Kind::OutOfSpace,
            QStringLiteral("%1 bytes free, more than %2 needed").arg(available).arg(needed));
    return {};
}

VoiceResult<void> copyFile(const QString& from, const QString& to, qint64 maxBytes) {
    QFile source(from); // QFile: a resource of the application is a source too
    if (!source.open(QIODevice::ReadOnly))
        return VoiceError::posix(ENOENT,
                                 QStringLiteral("cannot open %1: %2").arg(from, source.errorString()));
    // O_EXCL makes an existing file an error. That return comes before failed is defined, so a
    // file this call did not create is not deleted.
    FileDescriptor out{
        ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (!out)
        return VoiceError::posix(errno, QStringLiteral("cannot create %1").arg(to));
    // For failures after the new file exists. The caller builds the error first, so the unlink
    // cannot disturb the errno it carries.
    auto failed = [&](VoiceError error) {
        ::unlink(native(to).constData());
        return error;
    };
    qint64 total = 0;
    for (;;) {
        const QByteArray chunk = source.read(kChunkBytes);
        if (chunk.isEmpty()) {
            // An empty chunk means either the end of the source or a failed read; atEnd tells them
            // apart, so a cut-off copy is not taken for a whole one.
            if (!source.atEnd())
                return failed(VoiceError::posix(EIO, QStringLiteral("cannot read %1").arg(from)));
            break;
        }
        // Counted before writing, so the new file does not grow past maxBytes.
        total += chunk.size();
        if (total > maxBytes)
            return failed(
                VoiceError::make(VoiceError::Kind::TooLarge,
                                 QStringLiteral("%1 is larger than %2 bytes").arg(from).arg(maxBytes)));
        if (!LocalFile::writeAll(out.get(), chunk.constData(), chunk.size()))
            return failed(VoiceError::posix(errno ? errno : EIO, QStringLiteral("cannot write %1").arg(to)));
    }
    // Closed by hand because close can still report a failed write, and the result must not be
    // success then.
    if (!out.close())
        return failed(VoiceError::posix(errno, QStringLiteral("cannot close %1").arg(to)));
    return {};
}

VoiceResult<void> place(const QString& temporary, const QString& path) {
    const QByteArray from = native(temporary);
    const QByteArray to = native(path);
    // rename swaps the file in as one step, so a reader of path finds the old file or the new one.
    // It works only within one file system; across two it fails with EXDEV.
    if (::rename(from.constData(), to.constData()) != 0) {
        // Saved before the unlink, which may change errno.
        const int error = errno;
        ::unlink(from.constData());
        return VoiceError::posix(error, QStringLiteral("cannot move %1 into place").arg(temporary));
    }
    if (::chmod(to.constData(), 0600) != 0)
        return VoiceError::posix(errno, QStringLiteral("cannot make %1 private").arg(path));
    return {};
}

VoiceResult<void> removeTree(const QString& path) {
    const QByteArray name = native(path);
    struct stat st {};
    // Asked first so that a path that is already gone counts as success, while other failures are
    // still reported.
    if (::lstat(name.constData(), &st) != 0)
        return errno == ENOENT ? VoiceResult<void>()
                               : VoiceResult<void>(
                                     VoiceError::posix(errno, QStringLiteral("cannot inspect %1").arg(path)));
    // Depth first, links not followed: only what lies under path goes.
    if (::nftw(name.constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        return VoiceError::posix(errno ? errno : EIO, QStringLiteral("cannot remove %1").arg(path));
    return {};
}

// A link counts as existing even when its target is missing. Any lstat failure gives false, also
// one such as a folder that may not be searched.
bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(native(path).constData(), &st) == 0;
}

// Removes a file or a link; a folder stays, as unlink does not remove folders.
void discard(const QString& path) {
    ::unlink(native(path).constData());
}

} // namespace VoiceModelFiles
