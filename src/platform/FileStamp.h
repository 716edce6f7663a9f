#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

// One path as lstat saw it: device, inode, size and modification time. A path that is not there has kind
// Missing; a symlink or another special file has kind Other, which never counts as unchanged (what it points
// at can change without it).
struct FileStamp {
    enum class Kind { Missing, File, Folder, Other };
    QString path;
    Kind kind = Kind::Missing;
    qint64 device = 0;
    qint64 inode = 0;
    qint64 size = 0;
    qint64 mtimeNs = 0;

    static FileStamp of(const QString& path);
    // Same kind and same numbers; an Other stamp equals nothing.
    bool sameAs(const FileStamp& other) const;
    // The path looked at again: true while it is as this stamp saw it.
    bool unchanged() const { return of(path).sameAs(*this); }
    QJsonArray toJson() const;
    static bool fromJson(const QJsonValue& value, FileStamp* stamp);
};
