#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QString>

// Bounded reads of local files whose paths come from outside (answers, changed files). Only regular files
// are read (symbolic links followed): a FIFO, a device or a folder is refused before anything is read, and
// the check and the read use the same open descriptor, so the file cannot be swapped in between. Blocking:
// call off the main thread.
namespace LocalFile {

struct Error {
    enum class Kind {
        NotRegularOrTooLarge, // a folder, a device, a FIFO, a size the system does not give, or over the limit
        System,               // the file system refused (code is errno, description its text)
    };
    Kind kind = Kind::System;
    int code = 0;
    QString description;
    qint64 size = -1; // a regular file over the limit: its size; -1 otherwise
};

template <typename T> using Result = ::Result<T, Error>;

// The size of a regular file of at most limit bytes.
Result<qint64> size(const QString& path, qint64 limit);
// The whole content of a regular file of at most limit bytes (a file that grows past it while being read is
// refused too).
Result<QByteArray> read(const QString& path, qint64 limit);
// Writes all of data to an open descriptor, again after an interruption; false with errno set (EIO when the
// descriptor took nothing) otherwise.
bool writeAll(int fd, const char* data, qint64 size);

} // namespace LocalFile
