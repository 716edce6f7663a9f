/*
 * Reads a file's size and thumbnail in a coroutine and publishes both together. A generation
 * number, raised by each clear() or cancel(), tells a finished read whether it is still wanted.
 */
#include "content/ReplyFileFacts.h"

#include "content/ReplyBackground.h"
#include "content/ReplyThumbnail.h"

#include <QPointer>

ReplyFileFacts::ReplyFileFacts(QObject* parent) : QObject(parent) {
}

void ReplyFileFacts::load(const QUrl& url, int thumbnailPixels, qint64 sizeLimit) {
    clear();
    // Passes the generation clear() has just raised, so the order matters.
    read(url, thumbnailPixels, sizeLimit, m_generation);
}

void ReplyFileFacts::clear() {
    ++m_generation;
    m_thumbnail.reset();
    m_size.reset();
}

QCoro::Task<void> ReplyFileFacts::read(QUrl url, int thumbnailPixels, qint64 sizeLimit, quint64 generation) {
    QPointer<ReplyFileFacts> self(this);
    // Both start at once; the facts wait for both.
    QCoro::Task<std::optional<qint64>> sizeTask = ReplyBackground::localSize(url, sizeLimit);
    QCoro::Task<std::optional<QImage>> imageTask = ReplyThumbnail::load(url, thumbnailPixels);
    const std::optional<qint64> size = co_await sizeTask;
    const std::optional<QImage> image = co_await imageTask;
    // The object may be gone after the waits, so self is tested before any member is touched.
    if (!self || self->m_generation != generation)
        co_return;
    m_thumbnail = image;
    m_size = size;
    emit loaded();
}
