#pragma once

#include <QString>

// The application's data folder, "Marlune" under the XDG data home, created 0700.
// A folder that exists but belongs to another user (or is not a real folder) is refused.
struct DataFolderResult {
    QString path;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

DataFolderResult ensureDataFolder();
// The same rule for any folder the app creates for itself.
DataFolderResult ensurePrivateFolder(const QString& path);
QString dataFolderPath();
