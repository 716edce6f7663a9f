#pragma once

#include "l10n/Localization.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <atomic>
#include <memory>
#include <optional>

class PasteBoard;
class QThreadPool;

// The copy of a shown image to the clipboard: its PNG and TIFF (PreviewImageCopy) made off the main thread,
// put on the clipboard only when nothing else went there meanwhile. Part of the result preview: a copy carries
// the owner's generation and ends with finished(); after cancel() it puts nothing on the clipboard. Main thread
// only.
class PreviewClipboardCopy final : public QObject {
    Q_OBJECT
public:
    // pool: where the encodings are made.
    explicit PreviewClipboardCopy(QThreadPool& pool, QObject* parent = nullptr);
    ~PreviewClipboardCopy() override;

    // Copies the image file at url (image stands in for what cannot be read as pixels), from the next turn of
    // the event loop.
    void start(PasteBoard& pasteBoard, const QUrl& url, const QImage& image, QUuid generation);
    void cancel();

signals:
    // The copy ended; outcome says how, none when it was cancelled.
    void finished(QUuid generation, std::optional<LocalizedText> outcome);

private:
    using Cancel = std::shared_ptr<std::atomic<bool>>;

    QCoro::Task<void> run(QPointer<PasteBoard> pasteBoard, QUrl url, QImage image, quint64 changeCount,
                          QUuid generation, Cancel cancel);

    QThreadPool& m_pool;
    Cancel m_cancelled; // the running copy's
};
