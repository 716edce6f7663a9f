#include "platform/Storage.h"

#include <QFile>

#include <cerrno>
#include <limits>
#include <sys/statvfs.h>

Storage::Space StatvfsStorage::available(const QString& path) const {
    struct statvfs volume {};
    if (::statvfs(QFile::encodeName(path).constData(), &volume) != 0)
        return Space{std::nullopt, errno};
    // f_bavail leaves out the blocks kept for root: what the app itself may still fill.
    const unsigned long long blocks = volume.f_bavail;
    const unsigned long long size = volume.f_frsize ? volume.f_frsize : volume.f_bsize;
    if (size != 0 && blocks > static_cast<unsigned long long>(std::numeric_limits<qint64>::max()) / size)
        return Space{std::numeric_limits<qint64>::max(), 0};
    return Space{static_cast<qint64>(blocks * size), 0};
}
