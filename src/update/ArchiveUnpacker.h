#pragma once

#include "platform/Result.h"
#include "update/UpdateError.h"

#include <QString>
#include <QStringList>

class ArchiveReader;
class UpdateLayout;
struct UpdateRelease;

// Unpacks a verified release archive into its version folder: first into "<v>-<b>.partial", synced, then
// renamed into place, so a version folder is always whole. Only regular files (mode 0644 or 0755) and
// folders (0755) are taken, at relative paths without "." or ".." parts, at most kMaxEntries of them and
// kMaxBytes in all; "release.json" must name the expected release and "bin/marlune" must be there. Anything
// else leaves nothing behind and fails with ArchiveInvalid (DiskFull or StagingNotWritable when writing
// failed). Blocking: call off the main thread.
class ArchiveUnpacker {
public:
    static constexpr int kMaxEntries = 10'000;
    static constexpr qint64 kMaxBytes = 512LL * 1024 * 1024;

    ArchiveUnpacker(const UpdateLayout& layout, ArchiveReader& reader);

    Result<void, UpdateError> unpack(const QString& archive, const UpdateRelease& expected);

    // The parts of an entry's path, or nothing when it is not one this unpacker takes. "." alone (the
    // archive's own top folder) has no parts.
    static std::optional<QStringList> pathParts(const QString& path);

private:
    Result<void, UpdateError> unpackEntries(const QString& archive, const QString& into);
    Result<void, UpdateError> writeFile(const QString& path, int permissions, qint64 size, qint64* total);
    Result<void, UpdateError> makeFolders(const QString& into, const QStringList& parts, qsizetype count);

    const UpdateLayout& m_layout;
    ArchiveReader& m_reader;
};
