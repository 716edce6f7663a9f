#include "platform/HttpExchange.h"

#include "platform/HttpBodySink.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <qcoro/qcorosignal.h>

namespace {

// What the socket reads ahead of the parser; every step of the exchange handles at most this much.
constexpr qint64 kChunkBytes = 64 * 1024;

} // namespace

QByteArray HttpExchange::Response::header(const QByteArray& name) const {
    const QByteArray lower = name.toLower();
    for (const Header& h : headers) {
        if (h.first == lower)
            return h.second;
    }
    return {};
}

HttpExchange::HttpExchange(Request request, QObject* parent)
    : QObject(parent), m_request(std::move(request)), m_reader(qsizetype(m_request.maxHeadBytes)) {
}

HttpExchange::~HttpExchange() {
    // The socket goes first and silently: a connection still open is closed at once, and none of its last signals
    // reach an exchange that is half gone.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket.reset();
    }
}

QCoro::Task<HttpExchange::Outcome> HttpExchange::run(Request request) {
    auto* exchange = new HttpExchange(std::move(request));
    exchange->start();
    co_await qCoro(exchange, &HttpExchange::ended);
    Outcome outcome = std::move(*exchange->m_outcome);
    exchange->deleteLater();
    co_return outcome;
}

void HttpExchange::start() {
    const bool https = m_request.url.scheme() == QLatin1String("https");
    if (https) {
        auto* tls = new QSslSocket;
        tls->setSslConfiguration(m_request.tls ? *m_request.tls : QSslConfiguration::defaultConfiguration());
        tls->setPeerVerifyName(m_request.url.host());
        connect(tls, &QSslSocket::encrypted, this, &HttpExchange::sendRequest);
        m_socket.reset(tls);
    } else {
        m_socket = std::make_unique<QTcpSocket>();
        connect(m_socket.get(), &QAbstractSocket::connected, this, &HttpExchange::sendRequest);
    }
    // The socket takes no more from the connection than this until it is read: an answer faster than it is
    // parsed waits in the network instead of in memory.
    m_socket->setReadBufferSize(kChunkBytes);
    connect(m_socket.get(), &QAbstractSocket::readyRead, this, &HttpExchange::onReadyRead);
    if (m_request.sink)
        connect(m_request.sink, &HttpBodySink::drained, this, &HttpExchange::onReadyRead);
    connect(m_socket.get(), &QAbstractSocket::disconnected, this, &HttpExchange::onDisconnected);
    connect(m_socket.get(), &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) {
                if (error == QAbstractSocket::RemoteHostClosedError)
                    onDisconnected();
                else if (!m_outcome)
                    fail(Failure::Kind::Transport, m_socket->errorString(), error);
            });
    QTimer::singleShot(m_request.deadline, this, [this] {
        if (!m_outcome)
            fail(Failure::Kind::TimedOut, QStringLiteral("no whole answer within the deadline"));
    });
    m_idle.setSingleShot(true);
    m_idle.callOnTimeout(this, [this] {
        if (!m_outcome)
            fail(Failure::Kind::TimedOut, QStringLiteral("nothing received for the idle time"));
    });
    restartIdle();
    const quint16 port = quint16(m_request.url.port(https ? 443 : 80));
    if (auto* tls = qobject_cast<QSslSocket*>(m_socket.get()))
        tls->connectToHostEncrypted(m_request.url.host(), port);
    else
        m_socket->connectToHost(m_request.url.host(), port);
}

void HttpExchange::sendRequest() {
    restartIdle();
    m_socket->write(requestBytes());
}

void HttpExchange::restartIdle() {
    if (m_request.idle)
        m_idle.start(*m_request.idle);
}

QByteArray HttpExchange::requestBytes() const {
    const QUrl& url = m_request.url;
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() >= 0)
        host += ':' + QByteArray::number(url.port());
    QByteArray out = m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const Header& header : m_request.headers)
        out += header.first + ": " + header.second + "\r\n";
    if (m_request.body)
        out += "Content-Length: " + QByteArray::number(m_request.body->size()) + "\r\n";
    out += "Accept-Encoding: identity\r\nConnection: close\r\n\r\n";
    if (m_request.body)
        out += *m_request.body;
    return out;
}

bool HttpExchange::sinking() const {
    return m_request.sink && m_response.status == 200;
}

void HttpExchange::onReadyRead() {
    if (m_outcome)
        return;
    restartIdle();
    if (sinking() && m_request.sink->failed())
        return fail(Failure::Kind::Transport, QStringLiteral("the body could not be stored"));
    // A sink that is behind holds the rest in the network until it drains.
    if (sinking() && !m_request.sink->ready())
        return;
    // At most what the socket holds (one chunk): the rest comes at the next turn of the event loop.
    take(readChunk());
}

QByteArray HttpExchange::readChunk() {
    // Sized to what is there: read(n) sets aside all n bytes first, however few have come.
    return m_socket->read(std::min(kChunkBytes, m_socket->bytesAvailable()));
}

void HttpExchange::onDisconnected() {
    if (m_outcome)
        return;
    while (!m_outcome && m_socket->bytesAvailable() > 0)
        take(readChunk());
    if (m_outcome)
        return;
    if (m_reader.finish())
        succeed();
    else
        fail(Failure::Kind::Transport,
             QStringLiteral("the connection closed before the answer was complete"));
}

void HttpExchange::take(const QByteArray& bytes) {
    const bool hadHead = m_reader.headReady();
    QByteArray body;
    if (!m_reader.feed(bytes, &body))
        return fail(m_reader.fault() == HttpResponseReader::Fault::TooLarge ? Failure::Kind::TooLarge
                                                                            : Failure::Kind::NotHttp,
                    m_reader.error());
    if (!m_reader.headReady() || (!hadHead && !acceptHead()))
        return;
    // Checked before the bytes are taken: a body past its limit is never kept, nor handed to a sink.
    if (m_reader.announcedBodyBytes() > m_request.maxBodyBytes)
        return fail(Failure::Kind::TooLarge, QStringLiteral("the body passes its limit"));
    if (!body.isEmpty() && !takeBody(std::move(body)))
        return;
    if (m_reader.done())
        succeed();
}

bool HttpExchange::acceptHead() {
    m_response.status = m_reader.status();
    for (const HttpResponseReader::Field& field : m_reader.headers())
        m_response.headers.append({field.first.toLower(), field.second});
    // Only the head of an answer whose body a sink would not take is wanted.
    if (m_request.sink && m_response.status != 200) {
        succeed();
        return false;
    }
    const QByteArray coding = m_response.header("content-encoding");
    if (!coding.isEmpty() && coding.compare("identity", Qt::CaseInsensitive) != 0) {
        fail(Failure::Kind::NotHttp,
             QStringLiteral("a body encoded as %1").arg(QLatin1String(coding.left(40))));
        return false;
    }
    return true;
}

bool HttpExchange::takeBody(QByteArray bytes) {
    if (!sinking()) {
        m_response.body += bytes;
        return true;
    }
    m_request.sink->write(std::move(bytes));
    if (m_request.sink->failed()) {
        fail(Failure::Kind::Transport, QStringLiteral("the body could not be stored"));
        return false;
    }
    return true;
}

void HttpExchange::succeed() {
    end(std::move(m_response));
}

void HttpExchange::fail(Failure::Kind kind, QString detail,
                        std::optional<QAbstractSocket::SocketError> socketError) {
    end(Failure{kind, std::move(detail), m_reader.status(), socketError});
}

void HttpExchange::end(Outcome outcome) {
    m_outcome = std::move(outcome);
    m_idle.stop();
    // At once: nothing more is read from the connection.
    m_socket->abort();
    // From the event loop: whoever handles it may delete the exchange, which may be inside a socket's signal now.
    QMetaObject::invokeMethod(this, &HttpExchange::ended, Qt::QueuedConnection);
}
