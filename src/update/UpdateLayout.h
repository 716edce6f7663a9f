#pragma once

#include "platform/Result.h"
#include "update/UpdateError.h"
#include "update/UpdateRelease.h"

#include <QString>

#include <optional>

// The folders of an installed copy under its root (~/.local/lib/marlune):
//
//     versions/<version>-<build>/bin/marlune   each installed release, "release.json" beside bin/
//     versions/<version>-<build>.partial       a release being unpacked
//     current -> versions/<version>-<build>    the release that starts (~/.local/bin/marlune points in here)
//     staging/                                 the archive being downloaded (0700, the file 0600)
//
// Every operation but the path helpers blocks: call off the main thread, except switchCurrent() at exit.
class UpdateLayout {
public:
    explicit UpdateLayout(QString root);

    static QString defaultRoot();

    const QString& root() const { return m_root; }
    QString versions() const;
    QString staging() const;
    QString current() const;
    QString versionFolder(const UpdateRelease& release) const;
    QString partialFolder(const UpdateRelease& release) const;
    QString stagingArchive(const UpdateRelease& release) const;
    // Where the relaunched copy starts: through the current link.
    QString currentExecutable() const;

    // The release that executable (a resolved path) is, by its place: versions/<v>-<b>/bin/marlune of this
    // layout; none otherwise. (Its manifest is checked off the main thread at the start's tidying.)
    std::optional<UpdateRelease> runningRelease(const QString& executable) const;
    // A version folder holds a whole release: its manifest names it, and bin/marlune is a regular file.
    bool isComplete(const UpdateRelease& release) const;

    // At each start: removes staging, unfinished folders and the releases below running (never running
    // itself, nor what current points to); answers the newest complete release above running.
    std::optional<UpdateRelease> tidy(const UpdateRelease& running) const;
    // Makes the staging folder (0700, this user's) and a new archive file in it (0600, created here):
    // its open descriptor, which the caller closes.
    Result<int, UpdateError> createStagingArchive(const UpdateRelease& release) const;
    // Empties the staging folder.
    void clearStaging() const;
    // Points current at the release: a link current.new renamed over current (one atomic step), synced.
    Result<void, UpdateError> switchCurrent(const UpdateRelease& release) const;

    // Removes a file, a link or a whole folder without following links; true when nothing is left.
    static bool removeTree(const QString& path);
    // Writes a folder's entries to disk (its own list of names).
    static bool syncFolder(const QString& path);

private:
    QString m_root;
};
