#pragma once

// The file work of model preparation and install. Every function here blocks on the file system: the model store
// runs them on its worker thread, never on the main thread.

#include "speech/VoiceError.h"
#include "speech/VoiceModelRelease.h"

#include <QString>

class Storage;

namespace VoiceModelFiles {

// Room to spare beside a download or an install: 64 MiB.
inline constexpr qint64 kSpareBytes = 64LL * 1024 * 1024;
// Files are hashed and copied in reads of at most this many bytes.
inline constexpr qint64 kChunkBytes = 1024 * 1024;

// Where file lies inside the model folder: <folder>/<file.folder>/<file.name>.
QString location(const QString& folder, const VoiceModelFile& file);

// A regular file (not a link) of exactly file.bytes bytes whose SHA-256, as 64 lower-case hex digits, is file.sha256.
// Fails when the file's attributes cannot be read or it cannot be opened or read. A file of another size is
// not read at all.
VoiceResult<bool> valid(const QString& path, const VoiceModelFile& file);

// Creates path and every missing folder above it, each 0700; folders that exist are kept as they are.
VoiceResult<void> makeFolders(const QString& path);
// OutOfSpace unless the volume holding path has more than needed bytes free (a volume that gives no figure
// counts as having none); the system's error when the volume cannot be asked.
VoiceResult<void> checkRoom(const Storage& storage, const QString& path, qint64 needed);
// Copies from (a file, or a resource of the application) into a new file to (0600; it must not exist), at most
// maxBytes (more is TooLarge). Nothing is left at to on failure.
VoiceResult<void> copyFile(const QString& from, const QString& to, qint64 maxBytes);
// Moves the verified temporary file over path (replacing what is there) and makes it 0600. On failure the
// temporary file is removed.
VoiceResult<void> place(const QString& temporary, const QString& path);
// Removes path and everything below it, links as links; nothing there is fine.
VoiceResult<void> removeTree(const QString& path);
bool exists(const QString& path);
// Removes a file, ignoring any error.
void discard(const QString& path);

} // namespace VoiceModelFiles
