/*
 * Runs each load as a coroutine on the main thread that hands its blocking steps to the pool and
 * awaits them. A web link gets a folder, is downloaded into it and then takes the same readLocal()
 * path as a local file; a markdown document read only by its head goes on to runParse(). Each load
 * holds its own share of a cancel flag. After every wait the coroutine checks that the object
 * still exists and the flag is unset before it touches a member or emits.
 */
#include "content/PreviewLoading.h"

#include "content/PreviewPlayer.h"
#include "platform/PoolJob.h"

#include <QPointer>
#include <QThreadPool>

PreviewLoading::PreviewLoading(QThreadPool& pool, PreviewDownload::Timeouts timeouts, QObject* parent)
    : QObject(parent), m_pool(pool), m_timeouts(timeouts), m_folder(pool) {
}

PreviewLoading::~PreviewLoading() = default;

void PreviewLoading::load(const ReplyResource& resource, QUuid generation) {
    // A fresh flag for each load. The previous one is dropped here without being set, so cancel()
    // has to come first if an earlier load is still running.
    m_cancelled = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        this, [this, resource, generation, cancel = m_cancelled] { run(resource, generation, cancel); },
        Qt::QueuedConnection);
}

void PreviewLoading::parse(const QString& text, const QString& cwd, QUuid generation) {
    m_cancelled = std::make_shared<std::atomic<bool>>(false);
    runParse(text, cwd, generation, m_cancelled);
}

void PreviewLoading::cancel() {
    // Setting the flag reaches the coroutines and pool jobs that hold copies of the pointer;
    // resetting the member alone would not stop them.
    if (m_cancelled)
        m_cancelled->store(true);
    m_cancelled.reset();
    m_download.reset();
    m_folder.remove();
}

void PreviewLoading::waitForRemovals() {
    m_download.reset();
    m_folder.waitForRemovals();
}

QCoro::Task<void> PreviewLoading::run(ReplyResource resource, QUuid generation, Cancel cancel) {
    // The object can be deleted during any co_await, so self is tested before a member is used
    // again.
    QPointer<PreviewLoading> self(this);
    // Taken while the object exists: the folder may have to be removed after m_pool is out of
    // reach.
    QThreadPool& pool = m_pool;
    if (cancel->load())
        co_return;
    if (resource.isLocal()) {
        // Calls and lambdas outside the co_await: GCC 12 may destroy their temporaries twice.
        QCoro::Task<void> local = readLocal(resource.url, resource.kind, generation, cancel);
        co_await std::move(local);
        co_return;
    }
    PoolJob<QString> made = m_folder.make();
    const QString folder = co_await made;
    if (!self || cancel->load()) {
        // Made for a load that no longer counts: nobody else knows of it.
        if (folder.isEmpty())
            co_return;
        if (self)
            m_folder.discard(folder);
        else
            PreviewDownloadFolder::removeOn(pool, folder);
        co_return;
    }
    if (folder.isEmpty()) {
        emit failed(generation, PreviewLocalRead::generalFailure());
        co_return;
    }
    // From here cancel() removes the folder through m_folder; up to this point run() has to
    // dispose of it itself.
    m_folder.adopt(folder);
    m_download = std::make_unique<PreviewDownload>(PreviewDownload::limitFor(resource.kind), m_timeouts);
    QCoro::Task<PreviewResult<PreviewDownload::Downloaded>> fetch =
        m_download->fetch(resource.url, resource.kind, folder);
    const PreviewResult<PreviewDownload::Downloaded> downloaded = co_await std::move(fetch);
    if (!self || cancel->load())
        co_return;
    m_download.reset();
    if (!downloaded) {
        emit failed(generation, downloaded.error().message);
        co_return;
    }
    emit fetched(generation);
    // A slot connected to fetched may have cancelled the load or deleted this object.
    if (!self || cancel->load())
        co_return;
    QCoro::Task<void> local =
        readLocal(QUrl::fromLocalFile(downloaded->path), downloaded->kind, generation, cancel);
    co_await std::move(local);
}

QCoro::Task<void> PreviewLoading::readLocal(QUrl url, ReplyResource::Kind kind, QUuid generation,
                                            Cancel cancel) {
    QPointer<PreviewLoading> self(this);
    // The job captures copies and not this, so the pool thread touches no member.
    PoolJob<PreviewLocalRead> reading(m_pool, [url, kind, cancel] {
        PreviewLocalRead read = PreviewLocalRead::read(url, kind, cancel);
        // The media module loads here, off the main thread; without it the file shows as a card.
        if (read.what == PreviewLocalRead::What::Player && !PreviewPlayer::loadModule())
            read.what = PreviewLocalRead::What::File;
        return read;
    });
    const PreviewLocalRead done = co_await reading;
    if (!self || cancel->load())
        co_return;
    emit fileRead(generation, url, kind, done);
    // The whole document follows its first blocks.
    if (self && !done.error && done.what == PreviewLocalRead::What::Markdown && done.markdown &&
        done.markdown->partial)
        runParse(done.text, done.cwd, generation, cancel);
}

QCoro::Task<void> PreviewLoading::runParse(QString text, QString cwd, QUuid generation, Cancel cancel) {
    QPointer<PreviewLoading> self(this);
    PoolJob<ReplyMarkdown> parsing(m_pool, [text, cwd, cancel] {
        return ReplyMarkdown(text, cwd, QStringList(), [cancel] { return cancel->load(); });
    });
    const ReplyMarkdown model = co_await parsing;
    // A parse ended early by the flag is dropped here, so no cut-off model is emitted.
    if (!self || cancel->load())
        co_return;
    emit parsed(generation, model, cwd);
}
