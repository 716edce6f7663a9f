/*
 * Creates a folder if needed and checks that what stands at the path is a real directory of this
 * user's with mode 0700. The first step that fails fills the error and ends the checks.
 */
#include "platform/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

QString dataFolderPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Marlune");
}

DataFolderResult ensurePrivateFolder(const QString& path) {
    DataFolderResult result{path, {}};
    const QByteArray native = QFile::encodeName(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // An existing entry is no failure yet: the checks below decide whether it can be used. Missing
    // parents that mkpath could not make show up here as ENOENT.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        result.error =
            QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }
    struct stat st {};
    // lstat does not follow a symlink in the last component, so a link to a folder fails the
    // directory test.
    if (::lstat(native.constData(), &st) != 0) {
        result.error =
            QStringLiteral("cannot inspect %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }
    if (!S_ISDIR(st.st_mode)) {
        result.error = QStringLiteral("%1 is not a folder").arg(path);
        return result;
    }
    if (st.st_uid != ::geteuid()) {
        result.error = QStringLiteral("%1 belongs to another user (uid %2)").arg(path).arg(st.st_uid);
        return result;
    }
    // A folder found at 0755 is narrowed to 0700; one already at 0700 skips the chmod.
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) {
        result.error = QStringLiteral("cannot make %1 private: %2")
                           .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return result;
    }
    return result;
}

DataFolderResult ensureDataFolder() {
    return ensurePrivateFolder(dataFolderPath());
}
