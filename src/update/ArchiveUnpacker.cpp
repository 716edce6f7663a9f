/*
 * Builds a release folder from an xz-compressed tar without letting a half-made one carry the
 * final name. unpack() clears the partial folder, has unpackEntries() fill it, then checks the
 * manifest and the executable, syncs and renames; once the folder is made, the first failure skips
 * the later steps and ends in one shared cleanup. unpackEntries() walks the archive once, passing
 * each path through pathParts() before makeFolders() or writeFile() touches the disk. The reader
 * is shared and stateful: writeFile() reads the bytes of the entry that next() gave last, so it
 * must run before next() is called again.
 */
#include "update/ArchiveUnpacker.h"

#include "platform/ArchiveReader.h"
#include "platform/FileDescriptor.h"
#include "platform/LocalFile.h"
#include "update/UpdateLayout.h"
#include "update/UpdateRelease.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kBufferBytes = 64 * 1024;

UpdateError invalid(const QString& detail) {
    return UpdateError::make(UpdateError::ArchiveInvalid, detail);
}

// A used-up quota (EDQUOT) counts as a full disk like ENOSPC; other errors, such as EACCES, are
// reported as a staging folder that cannot be written. The caller passes errno as a value because
// later calls may overwrite it.
UpdateError writeFailure(int error, const QString& what) {
    const auto code =
        error == ENOSPC || error == EDQUOT ? UpdateError::DiskFull : UpdateError::StagingNotWritable;
    return UpdateError::make(code,
                             what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

} // namespace

ArchiveUnpacker::ArchiveUnpacker(const UpdateLayout& layout, ArchiveReader& reader)
    : m_layout(layout), m_reader(reader) {
}

std::optional<QStringList> ArchiveUnpacker::pathParts(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    for (QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
    }
    QString rest = path;
    if (rest == QLatin1String(".") || rest == QLatin1String("./"))
        return QStringList();
    // Just one leading "./" and one trailing "/" are dropped, so "./lib/" gives "lib". Further
    // ones are left for the split to expose: "././lib" yields a "." part and "lib//" an empty one,
    // and both are refused below.
    if (rest.startsWith(QLatin1String("./")))
        rest.remove(0, 2);
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    const QStringList parts = rest.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    }
    return parts;
}

Result<void, UpdateError> ArchiveUnpacker::unpack(const QString& archive, const UpdateRelease& expected) {
    const QString partial = m_layout.partialFolder(expected);
    const QString folder = m_layout.versionFolder(expected);
    // What an interrupted run left here would make mkdir fail with EEXIST.
    UpdateLayout::removeTree(partial);
    if (mkdir(native(partial).constData(), 0755) != 0)
        return writeFailure(errno, QStringLiteral("cannot make the unpack folder"));
    Result<void, UpdateError> done = unpackEntries(archive, partial);
    if (done && UpdateRelease::readManifest(partial) != expected)
        done = invalid(QStringLiteral("release.json does not name the release the feed offers"));
    if (done) {
        struct stat info {};
        const QByteArray executable = native(partial + QStringLiteral("/bin/marlune"));
        if (lstat(executable.constData(), &info) != 0 || !S_ISREG(info.st_mode))
            done = invalid(QStringLiteral("bin/marlune is missing"));
    }
    // Everything written reaches the disk before the folder takes its name.
    if (done) {
        // syncfs flushes the whole file system that holds the folder, so one call covers the files
        // and folders just made.
        const FileDescriptor fd(open(native(partial).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.get() < 0 || syncfs(fd.get()) != 0)
            done = writeFailure(errno, QStringLiteral("cannot sync the unpacked release"));
    }
    if (done) {
        // rename cannot replace a folder that has content, so an earlier copy of this version goes
        // first, and only once the new one is complete and synced.
        UpdateLayout::removeTree(folder);
        if (rename(native(partial).constData(), native(folder).constData()) != 0)
            done = writeFailure(errno, QStringLiteral("cannot move the release into place"));
        else
            UpdateLayout::syncFolder(m_layout.versions());
    }
    if (!done)
        UpdateLayout::removeTree(partial);
    return done;
}

Result<void, UpdateError> ArchiveUnpacker::unpackEntries(const QString& archive, const QString& into) {
    if (!m_reader.open(archive))
        return invalid(QStringLiteral("not an xz-compressed tar archive: ") + m_reader.errorString());
    int entries = 0;
    qint64 total = 0;
    for (;;) {
        ArchiveReader::Entry entry;
        const ArchiveReader::Next next = m_reader.next(&entry);
        if (next == ArchiveReader::Next::End)
            return {};
        if (next == ArchiveReader::Next::Failed)
            return invalid(QStringLiteral("a damaged archive: ") + m_reader.errorString());
        if (++entries > kMaxEntries)
            return invalid(QStringLiteral("too many entries"));
        const std::optional<QStringList> parts = pathParts(entry.path);
        if (!parts)
            return invalid(QStringLiteral("an entry path that is not taken: ") + entry.path);
        if (entry.kind == ArchiveReader::Kind::Directory) {
            if (entry.permissions != 0755)
                return invalid(QStringLiteral("a folder mode other than 0755: ") + entry.path);
            if (Result<void, UpdateError> made = makeFolders(into, *parts, parts->size()); !made)
                return made;
            continue;
        }
        if (entry.kind != ArchiveReader::Kind::File || parts->isEmpty())
            return invalid(QStringLiteral("an entry that is neither a file nor a folder: ") + entry.path);
        if (entry.permissions != 0644 && entry.permissions != 0755)
            return invalid(QStringLiteral("a file mode other than 0644 or 0755: ") + entry.path);
        // Comparing with the room left avoids the overflow that total + entry.size could have with
        // a huge stated size. With 500 MiB written, 12 MiB are left, so a 13 MiB entry fails
        // before its file is created.
        if (entry.size < 0 || entry.size > kMaxBytes - total)
            return invalid(QStringLiteral("more than the unpacked size allows"));
        // The last part is the file's own name, so for "bin/marlune" just "bin" is made; a file
        // may therefore come before, or without, an entry for its folder.
        if (Result<void, UpdateError> made = makeFolders(into, *parts, parts->size() - 1); !made)
            return made;
        if (Result<void, UpdateError> written =
                writeFile(into + QLatin1Char('/') + parts->join(QLatin1Char('/')), entry.permissions,
                          entry.size, &total);
            !written)
            return written;
    }
}

Result<void, UpdateError> ArchiveUnpacker::makeFolders(const QString& into, const QStringList& parts,
                                                       qsizetype count) {
    QString path = into;
    for (qsizetype i = 0; i < count; ++i) {
        path += QLatin1Char('/') + parts.at(i);
        const QByteArray name = native(path);
        if (mkdir(name.constData(), 0755) == 0)
            continue;
        if (errno != EEXIST)
            return writeFailure(errno, QStringLiteral("cannot make a folder"));
        // EEXIST also comes for a file or a link, so the existing name must be a folder itself; a
        // file "lib" followed by "lib/x" ends here.
        struct stat info {};
        if (lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
            return invalid(QStringLiteral("a folder where a file already is: ") + path);
    }
    return {};
}

Result<void, UpdateError> ArchiveUnpacker::writeFile(const QString& path, int permissions, qint64 size,
                                                     qint64* total) {
    // Created here and nowhere else: a second entry of the same name is refused.
    const FileDescriptor fd(
        open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno == EEXIST)
            return invalid(QStringLiteral("an entry named twice: ") + path);
        return writeFailure(errno, QStringLiteral("cannot create a file"));
    }
    QByteArray buffer(kBufferBytes, Qt::Uninitialized);
    qint64 written = 0;
    for (;;) {
        const qint64 got = m_reader.read(buffer.data(), buffer.size());
        if (got < 0)
            return invalid(QStringLiteral("a damaged entry: ") + m_reader.errorString());
        if (got == 0)
            break;
        // Real bytes are counted, not the stated size, and the limits are checked before the chunk
        // is written, so data beyond them never reaches the file.
        written += got;
        *total += got;
        if (written > size || *total > kMaxBytes)
            return invalid(QStringLiteral("an entry longer than it states"));
        if (!LocalFile::writeAll(fd.get(), buffer.constData(), got))
            return writeFailure(errno, QStringLiteral("cannot write a file"));
    }
    if (written != size)
        return invalid(QStringLiteral("an entry shorter than it states"));
    // The file is created as 0600 and gets its stated mode only when complete. fchmod ignores the
    // umask, so the result is exactly 0644 or 0755.
    if (fchmod(fd.get(), mode_t(permissions)) != 0)
        return writeFailure(errno, QStringLiteral("cannot set a file's mode"));
    return {};
}
