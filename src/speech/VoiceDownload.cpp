#include "speech/VoiceDownload.h"

#include "platform/LocalFile.h"
#include "platform/Log.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <QCoroFuture>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using Promise = std::shared_ptr<QPromise<VoiceResult<QByteArray>>>;

namespace {

constexpr qint64 kReadAhead = 1024 * 1024;

VoiceError badResponse(QString detail) {
    return VoiceError::make(VoiceError::Kind::BadServerResponse, std::move(detail));
}

} // namespace

// Owns the network access of the download thread and the transfers running there.
class DownloadWorker : public QObject {
public:
    QNetworkAccessManager* network() {
        if (!m_network) {
            m_network = new QNetworkAccessManager(this);
            // Nothing of a transfer is cached or kept; redirects are checked before they are followed.
            m_network->setCookieJar(nullptr);
            m_network->setCache(nullptr);
            m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        }
        return m_network;
    }

private:
    QNetworkAccessManager* m_network = nullptr;
};

namespace {

// One transfer, on the download thread, from its first address through its redirects to one result.
class Transfer : public QObject {
public:
    Transfer(DownloadWorker* worker, QSslConfiguration tls, VoiceDownload::Request request, Promise promise)
        : QObject(worker), m_worker(worker), m_tls(std::move(tls)), m_request(std::move(request)),
          m_promise(std::move(promise)) {}

    // Leaving without a result (the thread ended under it) counts as cancelled.
    ~Transfer() override {
        if (!m_done)
            finish(
                VoiceError::make(VoiceError::Kind::Cancelled, QStringLiteral("the download thread ended")));
    }

    void begin() {
        auto* deadline = new QTimer(this);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this] {
            fail(VoiceError::withText(VoiceError::Kind::Network, QNetworkReply::TimeoutError,
                                      tx("下载超时。"), QStringLiteral("no result within the total time")));
        });
        deadline->start(m_request.total);
        hop(m_request.url);
    }

private:
    void hop(const QUrl& url) {
        if (url.scheme() != QLatin1String("https"))
            return fail(badResponse(QStringLiteral("not an HTTPS address: %1").arg(url.toDisplayString())));
        if (m_request.host && url.host() != *m_request.host)
            return fail(badResponse(QStringLiteral("another host: %1").arg(url.host())));
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setTransferTimeout(int(m_request.idle.count()));
        request.setSslConfiguration(m_tls);
        for (const auto& [name, value] : m_request.headers)
            request.setRawHeader(name, value);
        m_url = url;
        m_head = false;
        m_reply = m_worker->network()->get(request);
        // The network layer reads ahead no further than this, so a body that is cut off was not taken in first.
        m_reply->setReadBufferSize(kReadAhead);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &Transfer::onHead);
        connect(m_reply, &QNetworkReply::readyRead, this, &Transfer::onData);
        connect(m_reply, &QNetworkReply::finished, this, &Transfer::onFinished);
    }

    void onHead() {
        if (m_head || !m_reply)
            return;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return; // not the head of an answer yet
        m_head = true;
        const int code = status.toInt();
        if (code >= 300 && code < 400) {
            const QUrl location = QUrl::fromEncoded(m_reply->rawHeader("Location"), QUrl::StrictMode);
            if (!location.isValid() || location.isEmpty())
                return fail(badResponse(QStringLiteral("a redirect without a location")));
            if (++m_redirects > VoiceDownload::kMaxRedirects)
                return fail(badResponse(QStringLiteral("too many redirects")));
            dropReply();
            return hop(m_url.resolved(location));
        }
        if (code != 200)
            return fail(
                badResponse(QStringLiteral("status %1 from %2").arg(code).arg(m_url.toDisplayString())));
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_request.maxBytes)
            return fail(
                VoiceError::make(VoiceError::Kind::TooLarge, QStringLiteral("Content-Length %1 above %2")
                                                                 .arg(length.toLongLong())
                                                                 .arg(m_request.maxBytes)));
        if (!m_request.to.isEmpty() && m_fd < 0) {
            m_fd = ::open(QFile::encodeName(m_request.to).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (m_fd < 0)
                return fail(VoiceError::posix(errno, QStringLiteral("cannot create %1").arg(m_request.to)));
            m_created = true;
        }
    }

    void onData() {
        QNetworkReply* const reply = m_reply;
        if (!reply)
            return;
        onHead();
        if (m_reply != reply || !m_head)
            return; // failed, or moved on to a redirect's address
        const QByteArray chunk = m_reply->readAll();
        m_received += chunk.size();
        if (m_received > m_request.maxBytes)
            return fail(VoiceError::make(VoiceError::Kind::TooLarge,
                                         QStringLiteral("more than %1 bytes").arg(m_request.maxBytes)));
        if (m_fd >= 0) {
            if (!LocalFile::writeAll(m_fd, chunk.constData(), chunk.size()))
                return fail(VoiceError::posix(errno ? errno : EIO,
                                              QStringLiteral("cannot write %1").arg(m_request.to)));
        } else {
            m_body += chunk;
        }
        if (m_request.progress)
            m_request.progress(m_received);
    }

    void onFinished() {
        QNetworkReply* const reply = m_reply;
        if (!reply)
            return;
        onData();
        if (m_reply != reply)
            return;
        if (m_reply->error() != QNetworkReply::NoError) {
            // Our own stops disconnect first, so a cancelled transfer here is the idle time-out.
            const QNetworkReply::NetworkError code = m_reply->error();
            const LocalizedText text =
                code == QNetworkReply::OperationCanceledError || code == QNetworkReply::TimeoutError
                    ? tx("下载超时。")
                    : tx("网络连接失败：{0}", m_reply->errorString());
            return fail(
                VoiceError::withText(VoiceError::Kind::Network, int(code), text, m_reply->errorString()));
        }
        if (!m_head)
            return fail(badResponse(QStringLiteral("no HTTP answer from %1").arg(m_url.toDisplayString())));
        if (m_fd >= 0) {
            const int fd = std::exchange(m_fd, -1);
            if (::close(fd) != 0 && errno != EINTR)
                return fail(VoiceError::posix(errno, QStringLiteral("cannot close %1").arg(m_request.to)));
        }
        if (!m_request.to.isEmpty() && !m_created)
            return fail(badResponse(QStringLiteral("no body")));
        m_created = false; // the file is the caller's now
        finish(std::move(m_body));
    }

    void dropReply() {
        if (QNetworkReply* reply = std::exchange(m_reply, nullptr).data()) {
            reply->disconnect(this);
            // Deleting a reply ends its transfer; abort() would fail an answer the network layer is already
            // failing (a 404) a second time.
            reply->deleteLater();
        }
    }

    void fail(VoiceError error) {
        if (m_done)
            return;
        qCInfo(lcVoiceInput).noquote()
            << "Download failed:" << voiceErrorKindName(error.kind) << error.detail;
        finish(std::move(error));
    }

    void finish(VoiceResult<QByteArray> result) {
        m_done = true;
        dropReply();
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
        if (m_created)
            ::unlink(QFile::encodeName(m_request.to).constData());
        m_promise->addResult(std::move(result));
        m_promise->finish();
        deleteLater();
    }

    DownloadWorker* m_worker;
    QSslConfiguration m_tls;
    VoiceDownload::Request m_request;
    Promise m_promise;
    QPointer<QNetworkReply> m_reply; // the network access may go first when the thread ends
    QUrl m_url;
    bool m_head = false;
    bool m_done = false;
    bool m_created = false;
    int m_fd = -1;
    int m_redirects = 0;
    qint64 m_received = 0;
    QByteArray m_body;
};

} // namespace

VoiceDownload::VoiceDownload(QSslConfiguration tls, QObject* parent)
    : QObject(parent), m_tls(std::move(tls)), m_worker(new DownloadWorker) {
    m_thread.setObjectName(QStringLiteral("voice-download"));
    m_worker->moveToThread(&m_thread);
    // The worker, its network access and any transfer left go with the thread, on the thread.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

VoiceDownload::~VoiceDownload() {
    m_thread.quit();
    m_thread.wait();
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
    const bool posted = QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, tls = m_tls, request = std::move(request), promise]() mutable {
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
