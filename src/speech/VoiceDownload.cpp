#include "speech/VoiceDownload.h"

#include "platform/LocalFile.h"
#include "platform/Log.h"
#include "speech/HttpResponseReader.h"

#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <QSslSocket>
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

// The parent of the transfers running on the download thread.
class DownloadWorker : public QObject {};

namespace {

// One transfer, on the download thread, from its first address through its redirects to one result: HTTP/1.1
// over its own TLS connection per address, read by HttpResponseReader so that the head is bounded too (the
// platform's HTTP client reads a head of any length before it reports one), and always asking for the bytes as
// they are (Accept-Encoding: identity): a body the server encodes anyway is refused at its head.
class Transfer : public QObject {
public:
    Transfer(DownloadWorker* worker, QSslConfiguration tls, VoiceDownload::Request request, Promise promise)
        : QObject(worker), m_tls(std::move(tls)), m_request(std::move(request)),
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
        connect(deadline, &QTimer::timeout, this,
                [this] { fail(timedOut("no result within the total time")); });
        deadline->start(m_request.total);
        m_idle.setSingleShot(true);
        connect(&m_idle, &QTimer::timeout, this,
                [this] { fail(timedOut("nothing received for the idle time")); });
        hop(m_request.url);
    }

private:
    static VoiceError timedOut(const char* detail) {
        return VoiceError::withText(VoiceError::Kind::Network, QNetworkReply::TimeoutError, tx("下载超时。"),
                                    QLatin1String(detail));
    }

    void hop(const QUrl& url) {
        if (url.scheme() != QLatin1String("https"))
            return fail(badResponse(QStringLiteral("not an HTTPS address: %1").arg(url.toDisplayString())));
        if (m_request.host && url.host() != *m_request.host)
            return fail(badResponse(QStringLiteral("another host: %1").arg(url.host())));
        dropSocket();
        m_url = url;
        m_reader = HttpResponseReader();
        m_head = false;
        m_socket = new QSslSocket(this);
        m_socket->setSslConfiguration(m_tls);
        // The socket reads ahead no further than this, so a transfer that is cut off was not taken in first.
        m_socket->setReadBufferSize(kReadAhead);
        connect(m_socket, &QSslSocket::encrypted, this, &Transfer::sendRequest);
        connect(m_socket, &QIODevice::readyRead, this, &Transfer::onData);
        connect(m_socket, &QAbstractSocket::disconnected, this, &Transfer::onClosed);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, &Transfer::onSocketError);
        m_idle.start(m_request.idle);
        m_socket->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    }

    void sendRequest() {
        m_idle.start(m_request.idle);
        QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
        if (host.contains(':'))
            host = '[' + host + ']';
        if (m_url.port(443) != 443)
            host += ':' + QByteArray::number(m_url.port());
        QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty())
            target = "/";
        if (m_url.hasQuery())
            target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
        QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                             "\r\nUser-Agent: Marlune\r\nAccept-Encoding: identity\r\nConnection: close\r\n";
        for (const auto& [name, value] : m_request.headers)
            request += name + ": " + value + "\r\n";
        m_socket->write(request + "\r\n");
    }

    // The head decides; false when it ended the transfer or moved it to a redirect's address.
    bool onHead() {
        const int code = m_reader.status();
        if (code >= 300 && code < 400) {
            const QUrl location =
                QUrl::fromEncoded(m_reader.header("location").value_or(QByteArray()), QUrl::StrictMode);
            if (!location.isValid() || location.isEmpty()) {
                fail(badResponse(QStringLiteral("a redirect without a location")));
                return false;
            }
            if (++m_redirects > VoiceDownload::kMaxRedirects) {
                fail(badResponse(QStringLiteral("too many redirects")));
                return false;
            }
            hop(m_url.resolved(location));
            return false;
        }
        if (code != 200) {
            fail(badResponse(QStringLiteral("status %1 from %2").arg(code).arg(m_url.toDisplayString())));
            return false;
        }
        if (const std::optional<QByteArray> coding = m_reader.header("content-encoding");
            coding && coding->compare("identity", Qt::CaseInsensitive) != 0) {
            fail(badResponse(QStringLiteral("a body encoded as %1").arg(QLatin1String(coding->left(40)))));
            return false;
        }
        if (const std::optional<qint64> length = m_reader.contentLength();
            length && *length > m_request.maxBytes) {
            fail(VoiceError::make(
                VoiceError::Kind::TooLarge,
                QStringLiteral("Content-Length %1 above %2").arg(*length).arg(m_request.maxBytes)));
            return false;
        }
        if (!m_request.to.isEmpty()) {
            m_fd = ::open(QFile::encodeName(m_request.to).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (m_fd < 0) {
                fail(VoiceError::posix(errno, QStringLiteral("cannot create %1").arg(m_request.to)));
                return false;
            }
            m_created = true;
        }
        return true;
    }

    void onData() {
        if (!m_socket || m_done)
            return;
        m_idle.start(m_request.idle);
        QSslSocket* const socket = m_socket;
        QByteArray body;
        if (!m_reader.feed(socket->readAll(), &body))
            return fail(badResponse(m_reader.error()));
        if (!m_head && m_reader.headReady()) {
            m_head = true;
            if (!onHead())
                return;
        }
        if (!body.isEmpty() && !take(body))
            return;
        if (m_reader.done())
            complete();
    }

    bool take(const QByteArray& chunk) {
        m_received += chunk.size();
        if (m_received > m_request.maxBytes) {
            fail(VoiceError::make(VoiceError::Kind::TooLarge,
                                  QStringLiteral("more than %1 bytes").arg(m_request.maxBytes)));
            return false;
        }
        if (m_fd >= 0) {
            if (!LocalFile::writeAll(m_fd, chunk.constData(), chunk.size())) {
                fail(VoiceError::posix(errno ? errno : EIO,
                                       QStringLiteral("cannot write %1").arg(m_request.to)));
                return false;
            }
        } else {
            m_body += chunk;
        }
        if (m_request.progress)
            m_request.progress(m_received);
        return true;
    }

    void onClosed() {
        if (!m_socket || m_done)
            return;
        if (m_socket->bytesAvailable() > 0) {
            QSslSocket* const socket = m_socket;
            onData();
            if (m_done || m_socket != socket)
                return;
        }
        if (!m_head)
            return fail(badResponse(QStringLiteral("no HTTP answer from %1").arg(m_url.toDisplayString())));
        if (!m_reader.finish())
            return fail(VoiceError::withText(VoiceError::Kind::Network, QNetworkReply::RemoteHostClosedError,
                                             tx("网络连接失败：{0}", m_reader.error()), m_reader.error()));
        complete();
    }

    void onSocketError(QAbstractSocket::SocketError error) {
        if (!m_socket || m_done)
            return;
        // The server closing the connection ends an answer that runs until then.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onClosed();
            return;
        }
        const QString reason = m_socket->errorString();
        fail(VoiceError::withText(VoiceError::Kind::Network, int(error), tx("网络连接失败：{0}", reason),
                                  reason));
    }

    void complete() {
        if (m_fd >= 0) {
            const int fd = std::exchange(m_fd, -1);
            if (::close(fd) != 0 && errno != EINTR)
                return fail(VoiceError::posix(errno, QStringLiteral("cannot close %1").arg(m_request.to)));
        }
        m_created = false; // the file is the caller's now
        finish(std::move(m_body));
    }

    void dropSocket() {
        if (QSslSocket* socket = std::exchange(m_socket, nullptr).data()) {
            socket->disconnect(this);
            socket->abort(); // the connection ends now, whatever it was still sending
            socket->deleteLater();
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
        m_idle.stop();
        dropSocket();
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
        if (m_created)
            ::unlink(QFile::encodeName(m_request.to).constData());
        m_promise->addResult(std::move(result));
        m_promise->finish();
        deleteLater();
    }

    QSslConfiguration m_tls;
    VoiceDownload::Request m_request;
    Promise m_promise;
    QPointer<QSslSocket> m_socket;
    HttpResponseReader m_reader;
    QTimer m_idle;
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
