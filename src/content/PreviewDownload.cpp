#include "content/PreviewDownload.h"

#include "l10n/Localization.h"
#include "platform/FileDescriptor.h"
#include "platform/HttpBodySink.h"
#include "platform/HttpExchange.h"
#include "platform/HttpRedirects.h"
#include "platform/LocalFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPromise>
#include <QUuid>

#include <QCoroFuture>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using DownloadResult = PreviewResult<PreviewDownload::Downloaded>;
using Promise = std::shared_ptr<QPromise<DownloadResult>>;

// The parent of the transfer running on the download thread.
class PreviewDownloadWorker : public QObject {};

namespace {

PreviewFailure generalFailure() {
    return PreviewFailure::unavailable(
        tx("预览读取失败、超时或超过大小限制，请回原会话查看。").displayString());
}

PreviewFailure linkFailure() {
    return PreviewFailure::unavailable(tx("链接暂时无法读取，请在浏览器或原会话打开。").displayString());
}

bool alphanumeric(const QString& text) {
    if (text.isEmpty())
        return false;
    for (const QChar c : text)
        if (!c.isLetterOrNumber())
            return false;
    return true;
}

// The longest prefix of text whose UTF-8 form has at most bytes bytes, never splitting a character.
QString cutUtf8(const QString& text, int bytes) {
    QString out;
    int used = 0;
    for (int i = 0; i < text.size();) {
        const int width = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString piece = text.mid(i, width);
        const int size = int(piece.toUtf8().size());
        if (used + size > bytes)
            break;
        out += piece;
        used += size;
        i += width;
    }
    return out;
}

// The hop rule: the link itself, then only what ReplyResource accepts as a web link.
Result<QUrl, QString> webLink(const QUrl& url, int hop) {
    if (hop == 0)
        return url;
    const std::optional<ReplyResource> resource = ReplyResource::make(url, QString(), QString(), false);
    if (!resource || resource->isLocal())
        return QStringLiteral("not a web link");
    return resource->url;
}

// One download on the download thread, from the link through its redirects to one result: the hops are a child
// of the transfer so that their connection closes when the transfer goes. The body of a
// 200 answer goes to a part file in the folder as it arrives; at the end it is renamed to the link's name.
class Transfer : public HttpBodySink {
public:
    Transfer(PreviewDownloadWorker* worker, qint64 limit, PreviewDownload::Timeouts timeouts, QUrl url,
             ReplyResource::Kind kind, QString folder, Promise promise);
    // Leaving without a result (the download was dropped) fails; the caller no longer listens.
    ~Transfer() override;

    void begin();

    void write(QByteArray bytes) override;
    bool ready() const override { return true; }
    bool failed() const override { return m_failed; }

private:
    void onEnded();
    bool create();
    void complete(const QByteArray& contentType);
    void finish(DownloadResult result);

    qint64 m_limit;
    PreviewDownload::Timeouts m_timeouts;
    QUrl m_link;
    ReplyResource::Kind m_kind;
    QString m_folder;
    Promise m_promise;
    QString m_part;
    HttpRedirects* m_hops = nullptr;
    bool m_failed = false;
    bool m_done = false;
    bool m_created = false;
    FileDescriptor m_fd;
};

Transfer::Transfer(PreviewDownloadWorker* worker, qint64 limit, PreviewDownload::Timeouts timeouts, QUrl url,
                   ReplyResource::Kind kind, QString folder, Promise promise)
    : HttpBodySink(worker), m_limit(limit), m_timeouts(timeouts), m_link(std::move(url)), m_kind(kind),
      m_folder(std::move(folder)), m_promise(std::move(promise)) {
    m_part = m_folder + QStringLiteral("/.part-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

Transfer::~Transfer() {
    if (!m_done)
        finish(generalFailure());
}

void Transfer::begin() {
    HttpExchange::Request request;
    request.method = "GET";
    request.url = m_link;
    request.headers.append({QByteArrayLiteral("User-Agent"), QByteArrayLiteral("Marlune")});
    request.deadline = m_timeouts.total;
    request.idle = m_timeouts.idle;
    request.maxBodyBytes = m_limit;
    request.sink = this;
    // A redirect goes on only to a web link the answer itself could have named, at most kMaxRedirects times.
    HttpRedirects::Rule rule;
    rule.most = PreviewDownload::kMaxRedirects;
    rule.total = m_timeouts.total;
    rule.address = webLink;
    m_hops = new HttpRedirects(std::move(request), std::move(rule), this);
    connect(m_hops, &HttpRedirects::ended, this, &Transfer::onEnded);
    m_hops->start();
}

void Transfer::write(QByteArray bytes) {
    if (m_failed || !create())
        return;
    if (!LocalFile::writeAll(m_fd.get(), bytes.constData(), bytes.size()))
        m_failed = true;
}

void Transfer::onEnded() {
    const HttpRedirects::Outcome outcome = *m_hops->outcome();
    std::exchange(m_hops, nullptr)->deleteLater();
    if (!outcome) {
        using Kind = HttpRedirects::Failure::Kind;
        const Kind kind = outcome.error().kind;
        // A refused redirect ends like any status outside 2xx.
        if (kind == Kind::NoLocation || kind == Kind::Refused || kind == Kind::TooMany)
            return finish(linkFailure());
        return finish(generalFailure());
    }
    const int code = outcome->response.status;
    if (code < 200 || code > 299)
        return finish(linkFailure());
    // An empty body wrote nothing; its file is made all the same.
    if (!create())
        return finish(generalFailure());
    complete(outcome->response.header("content-type"));
}

bool Transfer::create() {
    if (m_fd)
        return true;
    if (m_failed)
        return false;
    m_fd.reset(::open(QFile::encodeName(m_part).constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!m_fd) {
        m_failed = true;
        return false;
    }
    m_created = true;
    return true;
}

void Transfer::complete(const QByteArray& contentType) {
    if (!m_fd.close())
        return finish(generalFailure());
    QString suffix;
    const ReplyResource::Kind kind = PreviewDownload::kindFor(contentType, m_kind, &suffix);
    const QString name = PreviewDownload::withSuffix(PreviewDownload::fileName(m_link), suffix);
    const QString path = m_folder + QLatin1Char('/') + name;
    // One component in our own folder: the rename cannot leave it, and never replaces anything.
    if (name.contains(QLatin1Char('/')) ||
        QFileInfo(path).absolutePath() != QFileInfo(m_folder).absoluteFilePath())
        return finish(generalFailure());
    if (::renameat2(AT_FDCWD, QFile::encodeName(m_part).constData(), AT_FDCWD,
                    QFile::encodeName(path).constData(), RENAME_NOREPLACE) != 0)
        return finish(generalFailure());
    m_created = false;
    finish(PreviewDownload::Downloaded{path, kind});
}

void Transfer::finish(DownloadResult result) {
    if (m_done)
        return;
    m_done = true;
    delete std::exchange(m_hops, nullptr);
    m_fd.reset();
    if (m_created)
        ::unlink(QFile::encodeName(m_part).constData());
    m_promise->addResult(std::move(result));
    m_promise->finish();
    deleteLater();
}

} // namespace

PreviewDownload::PreviewDownload(qint64 limit, Timeouts timeouts, QObject* parent)
    : QObject(parent), m_limit(limit), m_timeouts(timeouts), m_worker(new PreviewDownloadWorker) {
    m_thread.setObjectName(QStringLiteral("preview-download"));
    m_worker->moveToThread(&m_thread);
    // The worker and a transfer left (its exchange and connection with it) go with the thread, on the thread.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

PreviewDownload::~PreviewDownload() {
    m_thread.quit();
    m_thread.wait();
}

QCoro::Task<PreviewResult<PreviewDownload::Downloaded>>
PreviewDownload::fetch(QUrl url, ReplyResource::Kind kind, QString folder) {
    auto promise = std::make_shared<QPromise<DownloadResult>>();
    QFuture<DownloadResult> future = promise->future();
    promise->start();
    const bool posted = QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, limit = m_limit, timeouts = m_timeouts, url, kind, folder, promise]() mutable {
            (new Transfer(worker, limit, timeouts, url, kind, folder, promise))->begin();
        },
        Qt::QueuedConnection);
    if (!posted) {
        promise->addResult(generalFailure());
        promise->finish();
    }
    const DownloadResult result = co_await future;
    co_return result;
}

qint64 PreviewDownload::limitFor(ReplyResource::Kind kind) {
    switch (kind) {
    case ReplyResource::Kind::Code:
    case ReplyResource::Kind::Web:
    case ReplyResource::Kind::Text:
        return 4LL * 1024 * 1024;
    case ReplyResource::Kind::Image:
        return 64LL * 1024 * 1024;
    default:
        return 256LL * 1024 * 1024;
    }
}

ReplyResource::Kind PreviewDownload::kindFor(const QByteArray& contentType, ReplyResource::Kind kind,
                                             QString* suffix) {
    if (suffix)
        suffix->clear();
    const QString name = QString::fromLatin1(contentType.split(';').first().trimmed()).toLower();
    if (name.isEmpty())
        return kind;
    const QMimeType mime = QMimeDatabase().mimeTypeForName(name);
    if (!mime.isValid())
        return kind;
    if (suffix)
        *suffix = mime.preferredSuffix();
    const QString canonical = mime.name();
    if (canonical.startsWith(QLatin1String("image/")))
        return ReplyResource::Kind::Image;
    if (canonical.startsWith(QLatin1String("video/")))
        return ReplyResource::Kind::Video;
    if (canonical.startsWith(QLatin1String("audio/")))
        return ReplyResource::Kind::Audio;
    // HTML is a kind of plain text too: asked first.
    if (mime.inherits(QStringLiteral("text/html")))
        return ReplyResource::Kind::Web;
    if (mime.inherits(QStringLiteral("text/plain")))
        return ReplyResource::Kind::Text;
    return kind == ReplyResource::Kind::Web ? ReplyResource::Kind::File : kind;
}

QString PreviewDownload::fileName(const QUrl& url) {
    const QString path = url.path(QUrl::FullyDecoded);
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    QString name;
    for (const QChar c : path.mid(cut + 1)) {
        const QChar::Category category = c.category();
        if (category != QChar::Other_Control && category != QChar::Other_Format && c != QChar::Null)
            name += c;
    }
    name = cutUtf8(name, kMaxNameBytes);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("preview");
    return name;
}

QString PreviewDownload::withSuffix(const QString& name, const QString& suffix) {
    if (!QFileInfo(name).suffix().isEmpty() || !alphanumeric(suffix))
        return name;
    const QString tail = QLatin1Char('.') + suffix;
    return cutUtf8(name, kMaxNameBytes - int(tail.toUtf8().size())) + tail;
}

QString PreviewDownload::makeFolder() {
    const QString folder = QDir::tempPath() + QStringLiteral("/Marlune-preview-") +
                           QUuid::createUuid().toString(QUuid::WithoutBraces);
    // mkdir refuses what already exists, a symbolic link included.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return QString();
    // The umask may have taken bits away; never more than the owner's.
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

void PreviewDownload::removeFolder(const QString& folder) {
    // Only a folder of ours: a direct child of the temporary folder with our prefix.
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.fileName().startsWith(QLatin1String("Marlune-preview-")) ||
        info.isSymLink() || info.absolutePath() != QFileInfo(QDir::tempPath()).absoluteFilePath())
        return;
    QDir(folder).removeRecursively();
}
