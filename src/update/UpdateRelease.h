#pragma once

#include <QString>

#include <optional>

// A release of the application: its version and build. An installed release lives in the folder
// "<version>-<build>" and names itself in that folder's "release.json".
struct UpdateRelease {
    QString version;
    qint64 build = 0;

    QString folderName() const;
    static std::optional<UpdateRelease> fromFolderName(const QString& name);
    // "release.json" of a folder (at most 64 KiB, a regular file): {"version": "…", "build": n}.
    static std::optional<UpdateRelease> readManifest(const QString& folder);

    bool operator==(const UpdateRelease&) const = default;
};
