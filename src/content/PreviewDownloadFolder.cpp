/*
 * Makes and removes preview folders as jobs on a thread pool, keeping on the main thread only the
 * current path and the futures of removals. adopt() overwrites that path without removing its
 * folder, so remove() has to come first. waitForRemovals() drains both at exit.
 */
#include "content/PreviewDownloadFolder.h"

#include "content/PreviewDownload.h"

#include <QtConcurrent>

#include <utility>

PreviewDownloadFolder::PreviewDownloadFolder(QThreadPool& pool) : m_pool(pool) {
}

PoolJob<QString> PreviewDownloadFolder::make() const {
    return PoolJob<QString>(m_pool, [] { return PreviewDownload::makeFolder(); });
}

void PreviewDownloadFolder::adopt(const QString& folder) {
    m_current = folder;
}

void PreviewDownloadFolder::remove() {
    if (!m_current)
        return;
    const QString folder = *std::exchange(m_current, std::nullopt);
    // Finished futures are dropped here, so the list does not grow with each preview shown.
    m_removals.removeIf([](const QFuture<void>& removal) { return removal.isFinished(); });
    m_removals.append(removeOn(m_pool, folder));
}

void PreviewDownloadFolder::discard(const QString& folder) {
    m_removals.append(removeOn(m_pool, folder));
}

void PreviewDownloadFolder::waitForRemovals() {
    if (m_current)
        PreviewDownload::removeFolder(*std::exchange(m_current, std::nullopt));
    for (QFuture<void>& removal : m_removals)
        removal.waitForFinished();
    m_removals.clear();
}

QFuture<void> PreviewDownloadFolder::removeOn(QThreadPool& pool, const QString& folder) {
    return QtConcurrent::run(&pool, [folder] { PreviewDownload::removeFolder(folder); });
}
