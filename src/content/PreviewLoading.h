#pragma once

#include "content/PreviewDownload.h"
#include "content/PreviewDownloadFolder.h"
#include "content/PreviewLocalRead.h"
#include "content/ReplyMarkdown.h"
#include "content/ReplyResource.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <atomic>
#include <memory>
#include <optional>

class QThreadPool;

// The loads of what the result preview shows, off the main thread: a local file read and decoded
// (PreviewLocalRead), a web link downloaded into a folder of its own first (PreviewDownload, the folders kept by
// PreviewDownloadFolder), a markdown text parsed. Part of the result preview: each load carries the owner's
// generation and answers by signals that carry it back; cancel() stops the running one, which emits nothing
// from then on. Main thread only.
class PreviewLoading final : public QObject {
    Q_OBJECT
public:
    // pool: where the blocking steps run; timeouts: a download's.
    PreviewLoading(QThreadPool& pool, PreviewDownload::Timeouts timeouts, QObject* parent = nullptr);
    ~PreviewLoading() override;

    // Loads resource, from the next turn of the event loop: a load superseded in this turn never starts.
    void load(const ReplyResource& resource, QUuid generation);
    // Parses text as a markdown document now; cwd resolves its relative links.
    void parse(const QString& text, const QString& cwd, QUuid generation);
    // Stops the running load and its download; the shown folder is removed.
    void cancel();
    // For the app's exit: the shown folder is removed, and every removal still running ends, before this returns.
    void waitForRemovals();

    // The shown web link's download folder.
    const std::optional<QString>& folder() const { return m_folder.current(); }

signals:
    // A link's download ended; its file's read begins.
    void fetched(QUuid generation);
    // The read of the file at url, shown as kind. A markdown document read only by its head is parsed whole
    // next (parsed() follows).
    void fileRead(QUuid generation, QUrl url, ReplyResource::Kind kind, const PreviewLocalRead& read);
    void parsed(QUuid generation, const ReplyMarkdown& markdown, QString cwd);
    // The load failed: message is what the preview shows.
    void failed(QUuid generation, QString message);

private:
    using Cancel = std::shared_ptr<std::atomic<bool>>;

    QCoro::Task<void> run(ReplyResource resource, QUuid generation, Cancel cancel);
    // The local steps of a load of url as kind (a downloaded file too).
    QCoro::Task<void> readLocal(QUrl url, ReplyResource::Kind kind, QUuid generation, Cancel cancel);
    QCoro::Task<void> runParse(QString text, QString cwd, QUuid generation, Cancel cancel);

    QThreadPool& m_pool;
    PreviewDownload::Timeouts m_timeouts;
    Cancel m_cancelled;                          // the running load's; set by cancel()
    std::unique_ptr<PreviewDownload> m_download; // the running load's download
    PreviewDownloadFolder m_folder;
};
