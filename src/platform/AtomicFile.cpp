#include "platform/AtomicFile.h"

#include "platform/FileDescriptor.h"
#include "platform/LocalFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

// The temporary file is made beside the name, written and synced, and then rename(2) puts it in the name's
// place. The name itself is replaced: a symlink there is swapped for the file, never followed, so a link
// planted at a store's name cannot make a write land in its target.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    const QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".XXXXXX";
    auto fail = [&](const QString& what, int code) {
        if (error)
            *error = QStringLiteral("%1: %2 (%3)").arg(what, path, systemText(code));
        return false;
    };
    // mkostemp creates the file 0600 with O_EXCL, so it never opens an existing file or a link.
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        return fail(QStringLiteral("cannot open for writing"), errno);
    auto abandon = [&](const QString& what) {
        const int code = errno;
        fd.reset();
        ::unlink(temp.constData());
        return fail(what, code);
    };
    if (::fchmod(fd.get(), 0600) != 0)
        return abandon(QStringLiteral("cannot set permissions"));
    if (!LocalFile::writeAll(fd.get(), bytes.constData(), bytes.size()))
        return abandon(QStringLiteral("cannot write"));
    // A write the disk did not take must not count as saved.
    if (::fsync(fd.get()) != 0)
        return abandon(QStringLiteral("cannot sync"));
    if (!fd.close()) {
        const int code = errno;
        ::unlink(temp.constData());
        return fail(QStringLiteral("cannot write"), code);
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return fail(QStringLiteral("cannot commit"), code);
    }
    // The rename is an entry of the folder: durable once the folder is synced too.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const FileDescriptor dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir)
        ::fsync(dir.get());
    return true;
}

bool writeJsonAtomically(const QString& path, const QJsonDocument& document, QString* error) {
    return writeFileAtomically(path, document.toJson(QJsonDocument::Indented), error);
}

bool readFileBounded(const QString& path, qint64 maxBytes, QByteArray* out, QString* error) {
    LocalFile::Result<QByteArray> read = LocalFile::read(path, maxBytes);
    if (!read.ok()) {
        if (error)
            *error =
                read.error().kind == LocalFile::Error::Kind::NotRegularOrTooLarge
                    ? QStringLiteral("%1 is not a regular file of at most %2 bytes").arg(path).arg(maxBytes)
                    : QStringLiteral("cannot read %1 (%2)").arg(path, read.error().description);
        return false;
    }
    *out = read.value();
    return true;
}
