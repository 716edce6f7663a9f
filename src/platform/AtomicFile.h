#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

// Writes a whole file atomically; the file is 0600 before it is moved into place, so no reader
// ever sees a half-written or world-readable file. The name itself is replaced: a symlink there is
// never followed (its target stays as it was). Returns false and fills error on failure.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);
bool writeJsonAtomically(const QString& path, const QJsonDocument& document, QString* error = nullptr);

// Reads at most maxBytes of a regular file (a symlink to one is fine); a larger file, or anything but a
// regular file (a FIFO, a device, a folder), is an error rather than a partial read or a wait.
bool readFileBounded(const QString& path, qint64 maxBytes, QByteArray* out, QString* error = nullptr);
