/*
 * Decides by flock on the model root whether leftovers of killed runs may be deleted, then keeps a
 * shared lock for the caller's work. The clean-up runs only under the exclusive lock, so no other
 * holder can be at work meanwhile. When that lock is not free, the clean-up is skipped and the
 * work goes ahead beside the others.
 */
#include "speech/ModelWorkLock.h"

#include "platform/Log.h"
#include "speech/VoiceModelFiles.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/file.h>

namespace {

bool isTemporary(const QString& name) {
    // Anchored at the end only, so a name with anything before ".download-" matches too;
    // lower-case hex digits do not.
    static const QRegularExpression pattern(
        QStringLiteral("\\.download-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\z"));
    return pattern.match(name).hasMatch();
}

// A signal can interrupt a waiting flock; only that is retried, so a lock held elsewhere still
// fails at once with LOCK_NB.
int lockNoSignal(int fd, int operation) {
    int result = 0;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

std::shared_ptr<ModelWorkLock> ModelWorkLock::take(const QString& root) {
    const QByteArray path = QFile::encodeName(root);
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return std::shared_ptr<ModelWorkLock>(new ModelWorkLock(FileDescriptor()));
    if (lockNoSignal(fd.get(), LOCK_EX | LOCK_NB) == 0)
        removeStale(root);
    // From exclusive to shared, or shared beside the others' (waiting, at most, for another's short clean-up).
    lockNoSignal(fd.get(), LOCK_SH);
    return std::shared_ptr<ModelWorkLock>(new ModelWorkLock(std::move(fd)));
}

int ModelWorkLock::removeStale(const QString& root) {
    int removed = 0;
    // Shared by both folders: 9,990 entries under the first leave 10 for the second.
    int seen = 0;
    for (const QString& top : {QStringLiteral("/models"), QStringLiteral("/model-releases")}) {
        // Links are not followed: only what lies in the model folders goes.
        QDirIterator it(root + top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        // Collected first and removed afterwards, so the tree does not change under the iterator.
        QStringList found;
        while (it.hasNext() && seen < kMaxEntries) {
            it.next();
            ++seen;
            if (isTemporary(it.fileName()))
                found.append(it.filePath());
        }
        for (const QString& path : std::as_const(found)) {
            // A staging folder's own temporaries go with it.
            if (!VoiceModelFiles::exists(path))
                continue;
            if (const VoiceResult<void> gone = VoiceModelFiles::removeTree(path); gone)
                ++removed;
            else
                qCWarning(lcVoiceInput).noquote()
                    << "A model download left by an ended run stays:" << gone.error().detail;
        }
    }
    if (removed > 0)
        qCInfo(lcVoiceInput) << "Removed" << removed << "model download(s) left by an ended run";
    return removed;
}
