/*
 * Encodes an image on a thread pool, then puts it on the clipboard back in a coroutine. start()
 * notes the clipboard's change count and queues run(), which after the encoding checks for a
 * destroyed owner, cancellation, failed encoding and a changed clipboard, in that order. All but
 * the first end with finished().
 */
#include "content/PreviewClipboardCopy.h"

#include "content/PreviewImageCopy.h"
#include "platform/PasteBoard.h"
#include "platform/PoolJob.h"

#include <QThreadPool>

PreviewClipboardCopy::PreviewClipboardCopy(QThreadPool& pool, QObject* parent)
    : QObject(parent), m_pool(pool) {
}

PreviewClipboardCopy::~PreviewClipboardCopy() = default;

void PreviewClipboardCopy::start(PasteBoard& pasteBoard, const QUrl& url, const QImage& image,
                                 QUuid generation) {
    // Each copy holds its own flag, so cancel() reaches the one started last.
    m_cancelled = std::make_shared<std::atomic<bool>>(false);
    // The change count is read now, not when run() starts, so a clipboard change before the queued
    // call also counts.
    QMetaObject::invokeMethod(
        this,
        [this, board = QPointer<PasteBoard>(&pasteBoard), url, image, changes = pasteBoard.changeCount(),
         generation, cancel = m_cancelled] { run(board, url, image, changes, generation, cancel); },
        Qt::QueuedConnection);
}

void PreviewClipboardCopy::cancel() {
    if (m_cancelled)
        m_cancelled->store(true);
}

QCoro::Task<void> PreviewClipboardCopy::run(QPointer<PasteBoard> pasteBoard, QUrl url, QImage image,
                                            quint64 changeCount, QUuid generation, Cancel cancel) {
    // The object may be destroyed during the await; self is checked before any member or signal is
    // used again.
    QPointer<PreviewClipboardCopy> self(this);
    PoolJob<PreviewResult<PreviewImageCopy>> copying(
        m_pool, [url, image] { return PreviewImageCopy::make(url, image); });
    const PreviewResult<PreviewImageCopy> data = co_await copying;
    if (!self)
        co_return;
    if (cancel->load()) {
        emit finished(generation, std::nullopt);
        co_return;
    }
    if (!data)
        emit finished(generation, LocalizedText::fromRaw(data.error().message));
    else if (!pasteBoard || pasteBoard->changeCount() != changeCount)
        emit finished(generation, tx("剪贴板已变化，请重试"));
    else
        emit finished(generation,
                      pasteBoard->setImage(data->tiff, data->png) ? tx("已复制") : tx("复制失败"));
}
