#include "platform/AtomicFile.h"

#include "platform/LocalFile.h"

#include <QFile>
#include <QSaveFile>

#include <unistd.h>

bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    auto fail = [&](const QString& what) {
        if (error)
            *error = QStringLiteral("%1: %2 (%3)").arg(what, path, file.errorString());
        file.cancelWriting();
        return false;
    };
    // Unbuffered: a short write (disk full, file size limit) shows in write()'s count. Buffered, QFileDevice
    // flushes at commit() and takes a short count for success, so a cut-off file would replace the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(QStringLiteral("cannot open for writing"));
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(QStringLiteral("cannot set permissions"));
    if (file.write(bytes) != bytes.size() || !file.flush())
        return fail(QStringLiteral("cannot write"));
    // commit() ignores a failed sync; a write the disk did not take must not count as saved.
    if (::fsync(file.handle()) != 0)
        return fail(QStringLiteral("cannot sync"));
    if (!file.commit())
        return fail(QStringLiteral("cannot commit"));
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
