#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

// Writes a whole file atomically; the file is 0600 before it is moved into place, so no reader
// ever sees a half-written or world-readable file. Returns false and fills error on failure.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);
bool writeJsonAtomically(const QString& path, const QJsonDocument& document, QString* error = nullptr);

// Reads at most maxBytes; a larger file is an error rather than a partial read.
bool readFileBounded(const QString& path, qint64 maxBytes, QByteArray* out, QString* error = nullptr);
