/*
 * Records what lstat reports for a path, so that a later look can be compared with it without
 * reading any contents. Two stamps match only when every field does. In JSON a stamp is an array
 * of six values in fixed order, so toJson and fromJson must change together.
 */
#include "platform/FileStamp.h"

#include <QFile>

#include <sys/stat.h>

FileStamp FileStamp::of(const QString& path) {
    FileStamp stamp;
    stamp.path = path;
    struct stat st {};
    // Any lstat error, not just an absent path, leaves kind Missing and zeros; two such stamps of
    // one path are equal.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.kind = S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
    stamp.device = qint64(st.st_dev);
    stamp.inode = qint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return stamp;
}

bool FileStamp::sameAs(const FileStamp& other) const {
    return kind != Kind::Other && kind == other.kind && path == other.path && device == other.device &&
           inode == other.inode && size == other.size && mtimeNs == other.mtimeNs;
}

QJsonArray FileStamp::toJson() const {
    // Numbers as text: a JSON number is a double, and nanoseconds since 1970 do not fit one exactly.
    return QJsonArray{path,
                      int(kind),
                      QString::number(device),
                      QString::number(inode),
                      QString::number(size),
                      QString::number(mtimeNs)};
}

bool FileStamp::fromJson(const QJsonValue& value, FileStamp* stamp) {
    const QJsonArray a = value.toArray();
    if (a.size() != 6 || !a.at(0).isString() || !a.at(1).isDouble())
        return false;
    // A fraction such as 1.5 also becomes -1 here, which the range check refuses.
    const int kind = a.at(1).toInt(-1);
    if (kind < int(Kind::Missing) || kind > int(Kind::Other))
        return false;
    bool ok[4] = {};
    // From here on the target is overwritten even if a number then fails to parse: use it only
    // after true.
    stamp->path = a.at(0).toString();
    stamp->kind = Kind(kind);
    stamp->device = a.at(2).toString().toLongLong(&ok[0]);
    stamp->inode = a.at(3).toString().toLongLong(&ok[1]);
    stamp->size = a.at(4).toString().toLongLong(&ok[2]);
    stamp->mtimeNs = a.at(5).toString().toLongLong(&ok[3]);
    return ok[0] && ok[1] && ok[2] && ok[3];
}
