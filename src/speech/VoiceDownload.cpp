#include "speech/VoiceDownload.h"

#include "platform/FileDescriptor.h"
#include "platform/HttpBodySink.h"
#include "platform/HttpExchange.h"
#include "platform/HttpRedirects.h"
#include "platform/LocalFile.h"
#include "platform/Log.h"

#include <QFile>
#include <QNetworkReply>
#include <QPromise>

#include <QCoroFuture>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using Promise = std::shared_ptr<QPromise<VoiceResult<QByteArray>>>;

namespace {

VoiceError badResponse(QString detail) {
    return VoiceError::make(VoiceError::Kind::BadServerResponse, std::move(detail));
}

// A connection that failed, in the user's words: by the socket's error where it names the cause, else where the
// platform's text is one of the common ones in English; the platform's text itself stays in the error's
// detail, for the log. The text alone would not do: the app translates Qt's texts into the interface
// language, the command line does not, and one cause must read alike in both.
LocalizedText networkFailureText(const QString& detail, std::optional<QAbstractSocket::SocketError> error) {
    if (error) {
        switch (*error) {
        case QAbstractSocket::HostNotFoundError:
            return tx("网络连接失败：找不到服务器。");
        case QAbstractSocket::ConnectionRefusedError:
            return tx("网络连接失败：服务器拒绝连接。");
        case QAbstractSocket::SocketTimeoutError:
            return tx("网络连接失败：连接超时。");
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            return tx("网络连接失败：安全连接（TLS）未能建立。");
        case QAbstractSocket::RemoteHostClosedError:
            return tx("网络连接失败：连接被服务器中断。");
        default:
            break;
        }
    }
    const auto has = [&detail](const char* words) {
        return detail.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    if (has("host not found") || has("name or service not known") ||
        has("temporary failure in name resolution"))
        return tx("网络连接失败：找不到服务器。");
    if (has("connection refused"))
        return tx("网络连接失败：服务器拒绝连接。");
    if (has("network unreachable") || has("network is unreachable") || has("no route to host"))
        return tx("网络连接失败：网络不可达。");
    if (has("timed out") || has("timeout"))
        return tx("网络连接失败：连接超时。");
    if (has("ssl") || has("tls") || has("certificate"))
        return tx("网络连接失败：安全连接（TLS）未能建立。");
    if (has("closed") || has("reset"))
        return tx("网络连接失败：连接被服务器中断。");
    // How Qt reports an unreachable network or host, in whatever language its text is (a connection that
    // hangs is ended by the transfer's own time limit long before the system's).
    if (error == QAbstractSocket::NetworkError)
        return tx("网络连接失败：网络不可达。");
    return tx("网络连接失败。");
}

} // namespace

// The parent of the transfers running on the download thread.
class DownloadWorker : public QObject {};

namespace {

// One transfer, on the download thread, from its first address through its redirects to one result: the hops
// are a child of the transfer so that their connection closes when the transfer goes. The exchange bounds the head and the body, refuses an encoded body at its head, and hands a 200 answer's
// body to the transfer as it arrives.
class Transfer : public HttpBodySink {
public:
    Transfer(DownloadWorker* worker, std::optional<QSslConfiguration> tls, VoiceDownload::Request request,
             Promise promise)
        : HttpBodySink(worker), m_tls(std::move(tls)), m_request(std::move(request)),
          m_promise(std::move(promise)) {}
    // Leaving without a result (the thread ended under it) counts as cancelled.
    ~Transfer() override;

    void begin();

    // The body of the 200 answer, into the file (created now: the head was a 200) or memory.
    void write(QByteArray bytes) override;
    // Writes happen as the bytes come, on this thread.
    bool ready() const override { return true; }
    bool failed() const override { return m_failed.has_value(); }

private:
    static VoiceError timedOut(QString detail);

    void onEnded();
    VoiceError errorOf(const HttpRedirects::Failure& failure) const;
    VoiceError errorOf(const HttpExchange::Failure& failure) const;
    // Creates the destination once; false when that failed.
    bool create();
    // Keeps why the body could not be stored; the exchange then ends and reports it.
    void store(VoiceError error);
    void complete();
    void fail(VoiceError error);
    void finish(VoiceResult<QByteArray> result);

    std::optional<QSslConfiguration> m_tls;
    VoiceDownload::Request m_request;
    Promise m_promise;
    HttpRedirects* m_hops = nullptr;    // the request through its redirects
    std::optional<VoiceError> m_failed; // why the body could not be stored
    bool m_done = false;
    bool m_created = false;
    FileDescriptor m_fd;
    qint64 m_received = 0;
    QByteArray m_body;
};

Transfer::~Transfer() {
    if (!m_done)
        finish(VoiceError::make(VoiceError::Kind::Cancelled, QStringLiteral("the download thread ended")));
}

void Transfer::begin() {
    HttpExchange::Request request;
    request.method = "GET";
    request.url = m_request.url;
    request.headers.append({QByteArrayLiteral("User-Agent"), QByteArrayLiteral("Marlune")});
    for (const auto& [name, value] : m_request.headers)
        request.headers.append({name, value});
    request.tls = m_tls;
    request.deadline = m_request.total;
    request.idle = m_request.idle;
    request.maxBodyBytes = m_request.maxBytes;
    request.sink = this;
    // Every address, the first one too: HTTPS, and on the request's host where it names one.
    HttpRedirects::Rule rule;
    rule.most = VoiceDownload::kMaxRedirects;
    rule.total = m_request.total;
    rule.address = [host = m_request.host](const QUrl& url, int) -> Result<QUrl, QString> {
        if (url.scheme() != QLatin1String("https"))
            return QStringLiteral("not an HTTPS address: %1").arg(url.toDisplayString());
        if (host && url.host() != *host)
            return QStringLiteral("another host: %1").arg(url.host());
        return url;
    };
    m_hops = new HttpRedirects(std::move(request), std::move(rule), this);
    connect(m_hops, &HttpRedirects::ended, this, &Transfer::onEnded);
    m_hops->start();
}

void Transfer::write(QByteArray bytes) {
    if (m_failed)
        return;
    if (!m_request.to.isEmpty() && !create())
        return;
    if (m_fd) {
        if (!LocalFile::writeAll(m_fd.get(), bytes.constData(), bytes.size()))
            return store(
                VoiceError::posix(errno ? errno : EIO, QStringLiteral("cannot write %1").arg(m_request.to)));
    } else {
        m_body += bytes;
    }
    m_received += bytes.size();
    if (m_request.progress)
        m_request.progress(m_received);
}

VoiceError Transfer::timedOut(QString detail) {
    return VoiceError::withText(VoiceError::Kind::Network, QNetworkReply::TimeoutError, tx("下载超时。"),
                                std::move(detail));
}

void Transfer::onEnded() {
    const HttpRedirects::Outcome outcome = *m_hops->outcome();
    std::exchange(m_hops, nullptr)->deleteLater();
    if (!outcome)
        return fail(errorOf(outcome.error()));
    const int code = outcome->response.status;
    if (code != 200)
        return fail(
            badResponse(QStringLiteral("status %1 from %2").arg(code).arg(outcome->url.toDisplayString())));
    // An empty body wrote nothing; its file is made all the same.
    if (!m_request.to.isEmpty() && !create())
        return fail(*m_failed);
    complete();
}

VoiceError Transfer::errorOf(const HttpRedirects::Failure& failure) const {
    using Kind = HttpRedirects::Failure::Kind;
    switch (failure.kind) {
    case Kind::NoLocation:
        return badResponse(QStringLiteral("a redirect without a location"));
    case Kind::Refused:
        return badResponse(failure.detail);
    case Kind::TooMany:
        return badResponse(QStringLiteral("too many redirects"));
    case Kind::OutOfTime:
        return timedOut(QStringLiteral("no result within the total time"));
    case Kind::Exchange:
        break;
    }
    return errorOf(failure.exchange);
}

VoiceError Transfer::errorOf(const HttpExchange::Failure& failure) const {
    using Kind = HttpExchange::Failure::Kind;
    switch (failure.kind) {
    case Kind::TimedOut:
        return timedOut(failure.detail);
    case Kind::NotHttp:
        return badResponse(failure.detail);
    case Kind::TooLarge:
        // Before a status, it was the head that did not end.
        if (failure.status == 0)
            return badResponse(failure.detail);
        return VoiceError::make(
            VoiceError::Kind::TooLarge,
            QStringLiteral("more than %1 bytes: %2").arg(m_request.maxBytes).arg(failure.detail));
    case Kind::Transport:
        break;
    }
    if (m_failed)
        return *m_failed;
    const int code =
        failure.status ? QNetworkReply::RemoteHostClosedError : QNetworkReply::UnknownNetworkError;
    return VoiceError::withText(VoiceError::Kind::Network, code,
                                networkFailureText(failure.detail, failure.socketError), failure.detail);
}

bool Transfer::create() {
    if (m_created)
        return true;
    m_fd.reset(::open(QFile::encodeName(m_request.to).constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!m_fd) {
        store(VoiceError::posix(errno, QStringLiteral("cannot create %1").arg(m_request.to)));
        return false;
    }
    m_created = true;
    return true;
}

void Transfer::store(VoiceError error) {
    if (!m_failed)
        m_failed = std::move(error);
}

void Transfer::complete() {
    if (m_fd) {
        if (!m_fd.close())
            return fail(VoiceError::posix(errno, QStringLiteral("cannot close %1").arg(m_request.to)));
    }
    m_created = false; // the file is the caller's now
    finish(std::move(m_body));
}

void Transfer::fail(VoiceError error) {
    if (m_done)
        return;
    qCInfo(lcVoiceInput).noquote() << "Download failed:" << voiceErrorKindName(error.kind) << error.detail;
    finish(std::move(error));
}

void Transfer::finish(VoiceResult<QByteArray> result) {
    m_done = true;
    // Only while the transfer itself goes: an ended exchange has already been let go.
    delete std::exchange(m_hops, nullptr);
    m_fd.reset();
    if (m_created)
        ::unlink(QFile::encodeName(m_request.to).constData());
    m_promise->addResult(std::move(result));
    m_promise->finish();
    deleteLater();
}

} // namespace

VoiceDownload::VoiceDownload(std::optional<QSslConfiguration> tls, QObject* parent)
    : QObject(parent), m_tls(std::move(tls)) {
    m_thread.setObjectName(QStringLiteral("voice-download"));
}

VoiceDownload::~VoiceDownload() {
    m_thread.quit();
    m_thread.wait();
}

DownloadWorker* VoiceDownload::worker() {
    if (!m_worker) {
        m_worker = new DownloadWorker;
        m_worker->moveToThread(&m_thread);
        // The worker and any transfer left (its exchange and connection with it) go with the thread, on the
        // thread.
        connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
        m_thread.start();
    }
    return m_worker;
}

QCoro::Task<VoiceResult<void>> VoiceDownload::fetch(QUrl source, QString to, qint64 maxBytes,
                                                    Progress progress) {
    Request request;
    request.url = std::move(source);
    request.to = std::move(to);
    request.maxBytes = maxBytes;
    request.progress = std::move(progress);
    const VoiceResult<QByteArray> result = co_await run(std::move(request));
    if (!result)
        co_return result.error();
    co_return VoiceResult<void>();
}

QCoro::Task<VoiceResult<QByteArray>> VoiceDownload::run(Request request) {
    auto promise = std::make_shared<QPromise<VoiceResult<QByteArray>>>();
    QFuture<VoiceResult<QByteArray>> future = promise->future();
    promise->start();
    DownloadWorker* const transfers = worker();
    const bool posted = QMetaObject::invokeMethod(
        transfers,
        [worker = transfers, tls = m_tls, request = std::move(request), promise]() mutable {
            (new Transfer(worker, std::move(tls), std::move(request), std::move(promise)))->begin();
        },
        Qt::QueuedConnection);
    if (!posted) {
        promise->addResult(
            VoiceError::make(VoiceError::Kind::Cancelled, QStringLiteral("no download thread")));
        promise->finish();
    }
    co_return co_await future;
}
