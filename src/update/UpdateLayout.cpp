/*
 * Keeps each installed release in a folder of its own and picks the one that starts through a
 * symbolic link. The object holds nothing but the root path: every answer is read from the disk,
 * and the folder names, built and parsed by UpdateRelease, are the only index. tidy() has to run
 * before a download or an unpacking begins, because it removes the staging folder and every
 * .partial folder. switchCurrent() does not look at the release it is given, so isComplete() is
 * the caller's to ask first.
 */
#include "update/UpdateLayout.h"

#include "platform/FileDescriptor.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kPartialSuffix = QStringLiteral(".partial");

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

UpdateError writeError(int error, const QString& what) {
    // A used-up quota counts as a full disk; any other cause, such as EACCES, becomes
    // StagingNotWritable.
    const auto code =
        error == ENOSPC || error == EDQUOT ? UpdateError::DiskFull : UpdateError::StagingNotWritable;
    return UpdateError::make(code,
                             what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)));
}

// The folder name current points to, when it is a link into versions/.
std::optional<QString> currentTarget(const QString& current) {
    const QString target = QFile::symLinkTarget(current);
    if (target.isEmpty())
        return std::nullopt;
    // Only the last component is kept, for comparison with the names in versions/: a link to
    // versions/0.1.1-2 gives "0.1.1-2".
    return QFileInfo(target).fileName();
}

} // namespace

UpdateLayout::UpdateLayout(QString root) : m_root(std::move(root)) {
}

QString UpdateLayout::defaultRoot() {
    return QDir::homePath() + QStringLiteral("/.local/lib/marlune");
}

QString UpdateLayout::versions() const {
    return m_root + QStringLiteral("/versions");
}

QString UpdateLayout::staging() const {
    return m_root + QStringLiteral("/staging");
}

QString UpdateLayout::current() const {
    return m_root + QStringLiteral("/current");
}

QString UpdateLayout::versionFolder(const UpdateRelease& release) const {
    return versions() + QLatin1Char('/') + release.folderName();
}

QString UpdateLayout::partialFolder(const UpdateRelease& release) const {
    return versionFolder(release) + kPartialSuffix;
}

QString UpdateLayout::stagingArchive(const UpdateRelease& release) const {
    return staging() + QLatin1Char('/') + release.folderName() + QStringLiteral(".tar.xz");
}

QString UpdateLayout::currentExecutable() const {
    return current() + QStringLiteral("/bin/marlune");
}

std::optional<UpdateRelease> UpdateLayout::runningRelease(const QString& executable) const {
    const QFileInfo exe(executable);
    const QDir bin = exe.dir();
    QDir folder = bin;
    // cdUp() moves folder from bin to the release folder, whose name is parsed at the end; bin
    // itself stays as it was.
    if (exe.fileName() != QLatin1String("marlune") || bin.dirName() != QLatin1String("bin") || !folder.cdUp())
        return std::nullopt;
    // The executable's path is already resolved, so versions/ must be resolved too, or a root
    // reached through a link would never match. The result is empty when versions/ does not exist.
    const QString versionsPath = QFileInfo(versions()).canonicalFilePath();
    if (versionsPath.isEmpty() || QFileInfo(folder.absolutePath()).absolutePath() != versionsPath)
        return std::nullopt;
    return UpdateRelease::fromFolderName(folder.dirName());
}

bool UpdateLayout::isComplete(const UpdateRelease& release) const {
    const QString folder = versionFolder(release);
    struct stat info {};
    // lstat() does not follow links, so a link in place of the folder or of the executable does
    // not count as a release.
    if (lstat(native(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if (lstat(native(folder + QStringLiteral("/bin/marlune")).constData(), &info) != 0 ||
        !S_ISREG(info.st_mode))
        return false;
    // A manifest that cannot be read gives none, which never equals a release.
    return UpdateRelease::readManifest(folder) == release;
}

std::optional<UpdateRelease> UpdateLayout::tidy(const UpdateRelease& running) const {
    removeTree(staging());
    // The release that current names may be older than the running one, yet it is what the next
    // start opens, so it has to survive the loop.
    const std::optional<QString> pointed = currentTarget(current());
    std::optional<UpdateRelease> newest;
    const QStringList names =
        QDir(versions()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = versions() + QLatin1Char('/') + name;
        // Tested before the name is parsed: "0.1.2-3.partial" is no release name and would
        // otherwise be passed over and left behind.
        if (name.endsWith(kPartialSuffix)) {
            removeTree(path);
            continue;
        }
        const std::optional<UpdateRelease> release = UpdateRelease::fromFolderName(name);
        if (!release || *release == running || name == pointed)
            continue;
        // With build 5 running and current pointing to it, folders of builds 3, 6 and 8, the last
        // incomplete, end thus: 3 is removed, 6 is the answer and 8 stays on disk. A folder with
        // the same build but another version is left alone too.
        if (release->build < running.build) {
            removeTree(path);
        } else if (release->build > running.build && isComplete(*release) &&
                   (!newest || release->build > newest->build)) {
            newest = release;
        }
    }
    return newest;
}

Result<int, UpdateError> UpdateLayout::createStagingArchive(const UpdateRelease& release) const {
    const QByteArray folder = native(staging());
    // An existing folder is accepted here because the checks below decide whether it can be used.
    if (mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return writeError(errno, QStringLiteral("cannot make the staging folder"));
    struct stat info {};
    if (lstat(folder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid())
        return UpdateError::make(UpdateError::StagingNotWritable,
                                 QStringLiteral("the staging folder is not this user's folder"));
    // Covers a folder that existed with other permissions, and a umask that narrowed the mode
    // given to mkdir().
    if ((info.st_mode & 07777) != 0700 && chmod(folder.constData(), 0700) != 0)
        return writeError(errno, QStringLiteral("cannot restrict the staging folder"));
    const QByteArray file = native(stagingArchive(release));
    unlink(file.constData()); // a leftover of an earlier attempt in this run
    // O_EXCL makes the call fail if the name exists again after the unlink(), so the descriptor
    // belongs to a file created here.
    const int fd = open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return writeError(errno, QStringLiteral("cannot create the staged archive"));
    return fd;
}

void UpdateLayout::clearStaging() const {
    const QStringList names =
        QDir(staging()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The folder itself stays, unlike in tidy(); an entry that cannot be removed is passed over
    // without a report.
    for (const QString& name : names)
        removeTree(staging() + QLatin1Char('/') + name);
}

Result<void, UpdateError> UpdateLayout::switchCurrent(const UpdateRelease& release) const {
    const QByteArray link = native(m_root + QStringLiteral("/current.new"));
    // Relative, so it is resolved from the link's own folder and still holds when the whole root
    // is moved.
    const QByteArray target = native(QStringLiteral("versions/") + release.folderName());
    // A link left by an interrupted switch would make symlink() fail with EEXIST.
    unlink(link.constData());
    if (symlink(target.constData(), link.constData()) != 0) {
        const int error = errno;
        return UpdateError::make(UpdateError::SwitchFailed, QStringLiteral("cannot make the new link: ") +
                                                                QString::fromLocal8Bit(std::strerror(error)));
    }
    // rename() replaces the link itself, not the folder it points to. At every moment current
    // names either the old release or the new one, and on failure it still names the old one.
    if (rename(link.constData(), native(current()).constData()) != 0) {
        // Saved before unlink(), which may overwrite errno.
        const int error = errno;
        unlink(link.constData());
        return UpdateError::make(UpdateError::SwitchFailed, QStringLiteral("cannot replace current: ") +
                                                                QString::fromLocal8Bit(std::strerror(error)));
    }
    // The switch has already taken effect, so a failed sync is logged and the result is still a
    // success.
    if (!syncFolder(m_root))
        qCWarning(lcUpdate) << "The switch to" << release.folderName() << "may not be on disk yet";
    return {};
}

bool UpdateLayout::removeTree(const QString& path) {
    const QByteArray name = native(path);
    struct stat info {};
    // A path that does not exist counts as removed; any other failure to look at it does not.
    if (lstat(name.constData(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return unlink(name.constData()) == 0;
    // Inside it, QDir lists links as entries of their own and removes them without following them.
    return QDir(path).removeRecursively();
}

bool UpdateLayout::syncFolder(const QString& path) {
    const FileDescriptor fd(open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Syncing the folder makes its names durable, such as a link just renamed; the contents of the
    // files in it are not covered.
    return fd && fsync(fd.get()) == 0;
}
