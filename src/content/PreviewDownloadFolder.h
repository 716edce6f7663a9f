#pragma once

#include "platform/PoolJob.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <optional>

class QThreadPool;

// The folders web previews download into (PreviewDownload::makeFolder()): the one of the shown preview, and
// those being removed. Folders are made and removed on the pool, off the main thread; only waitForRemovals(),
// for the app's exit, blocks. Main thread only.
class PreviewDownloadFolder final {
public:
    explicit PreviewDownloadFolder(QThreadPool& pool);

    // A new folder, made on the pool; empty when it cannot be made.
    PoolJob<QString> make() const;
    // folder is the shown preview's from now on.
    void adopt(const QString& folder);
    // Removes the shown preview's folder, if there is one.
    void remove();
    // Removes a folder made for a load that no longer counts (nobody else knows of it).
    void discard(const QString& folder);
    // Removes the shown preview's folder now and waits for every removal still running.
    void waitForRemovals();

    // The shown preview's folder.
    const std::optional<QString>& current() const { return m_current; }

    // Removes folder on the pool; for a caller whose PreviewDownloadFolder is gone.
    static QFuture<void> removeOn(QThreadPool& pool, const QString& folder);

private:
    QThreadPool& m_pool;
    QList<QFuture<void>> m_removals; // folders being removed
    std::optional<QString> m_current;
};
