#include "platform/HttpExchange.h"

#include "platform/HttpBodySink.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <qcoro/qcorosignal.h>

namespace {

// What the socket reads ahead of the parser; every step of the exchange handles at most this much.
constexpr qint64 kChunkBytes = 64 * 1024;
// A chunk-size line is a few hex digits and perhaps an extension.
constexpr qsizetype kMaxChunkLineBytes = 1024;

bool isHex(const QByteArray& text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return !text.isEmpty();
}

bool isDigits(const QByteArray& text) {
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return !text.isEmpty();
}

// Where the head ends (past its blank line), or -1; bare LF line ends are taken too.
qsizetype headEnd(const QByteArray& buffer) {
    for (qsizetype i = buffer.indexOf('\n'); i >= 0; i = buffer.indexOf('\n', i + 1)) {
        if (i + 1 < buffer.size() && buffer.at(i + 1) == '\n')
            return i + 2;
        if (i + 2 < buffer.size() && buffer.at(i + 1) == '\r' && buffer.at(i + 2) == '\n')
            return i + 3;
    }
    return -1;
}

} // namespace

QByteArray HttpExchange::Response::header(const QByteArray& name) const {
    const QByteArray lower = name.toLower();
    for (const Header& h : headers) {
        if (h.first == lower)
            return h.second;
    }
    return {};
}

HttpExchange::HttpExchange(Request request) : m_request(std::move(request)) {
}

HttpExchange::~HttpExchange() = default;

QCoro::Task<HttpExchange::Outcome> HttpExchange::run(Request request) {
    auto* exchange = new HttpExchange(std::move(request));
    exchange->start();
    if (!exchange->m_outcome)
        co_await qCoro(exchange, &HttpExchange::ended);
    Outcome outcome = std::move(*exchange->m_outcome);
    // Later: the exchange may be inside one of its socket's signals right now.
    exchange->deleteLater();
    co_return outcome;
}

void HttpExchange::start() {
    const bool https = m_request.url.scheme() == QLatin1String("https");
    if (https) {
        auto* tls = new QSslSocket;
        tls->setSslConfiguration(m_request.tls ? *m_request.tls : QSslConfiguration::defaultConfiguration());
        tls->setPeerVerifyName(m_request.url.host());
        connect(tls, &QSslSocket::encrypted, this, [this] { m_socket->write(requestBytes()); });
        m_socket.reset(tls);
    } else {
        m_socket = std::make_unique<QTcpSocket>();
        connect(m_socket.get(), &QAbstractSocket::connected, this,
                [this] { m_socket->write(requestBytes()); });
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
                    fail(Failure::Kind::Transport, m_socket->errorString());
            });
    QTimer::singleShot(m_request.deadline, this, [this] {
        if (!m_outcome)
            fail(Failure::Kind::TimedOut, QStringLiteral("no whole answer within the deadline"));
    });
    const quint16 port = quint16(m_request.url.port(https ? 443 : 80));
    if (auto* tls = qobject_cast<QSslSocket*>(m_socket.get()))
        tls->connectToHostEncrypted(m_request.url.host(), port);
    else
        m_socket->connectToHost(m_request.url.host(), port);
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

void HttpExchange::onReadyRead() {
    // At most what the socket holds (one chunk): the rest comes at the next turn of the event loop.
    if (m_outcome)
        return;
    if (sinking() && m_request.sink->failed()) {
        fail(Failure::Kind::Transport, QStringLiteral("the body could not be stored"));
        return;
    }
    // A sink that is behind holds the rest in the network until it drains.
    if (sinking() && !m_request.sink->ready())
        return;
    m_buffer += m_socket->read(kChunkBytes);
    consume();
}

bool HttpExchange::sinking() const {
    return m_request.sink && m_response.status == 200;
}

bool HttpExchange::takeBody(const QByteArray& bytes) {
    m_bodyBytes += bytes.size();
    if (m_bodyBytes > m_request.maxBodyBytes) {
        fail(Failure::Kind::TooLarge, QStringLiteral("the body passed its limit"));
        return false;
    }
    if (!sinking()) {
        m_response.body += bytes;
        return true;
    }
    m_request.sink->write(bytes);
    if (m_request.sink->failed()) {
        fail(Failure::Kind::Transport, QStringLiteral("the body could not be stored"));
        return false;
    }
    return true;
}

void HttpExchange::onDisconnected() {
    if (m_outcome)
        return;
    while (!m_outcome && m_socket->bytesAvailable() > 0) {
        m_buffer += m_socket->read(kChunkBytes);
        consume();
    }
    if (m_outcome)
        return;
    if (m_stage == Stage::UntilClose)
        succeed();
    else
        fail(Failure::Kind::Transport,
             QStringLiteral("the connection closed before the answer was complete"));
}

void HttpExchange::consume() {
    while (!m_outcome) {
        switch (m_stage) {
        case Stage::Head:
            if (!consumeHead())
                return;
            break;
        case Stage::Length: {
            const qint64 take = std::min<qint64>(m_length - m_bodyBytes, m_buffer.size());
            const QByteArray part = m_buffer.left(take);
            m_buffer.clear(); // "Connection: close": nothing may follow the body
            if (takeBody(part) && m_bodyBytes == m_length)
                succeed();
            return;
        }
        case Stage::UntilClose: {
            const QByteArray part = std::exchange(m_buffer, QByteArray());
            takeBody(part);
            return;
        }
        case Stage::Chunks:
            if (!consumeChunks())
                return;
            break;
        case Stage::Done:
            return;
        }
    }
}

bool HttpExchange::consumeHead() {
    const qsizetype end = headEnd(m_buffer);
    if (end < 0 || end > m_request.maxHeadBytes) {
        if (end > m_request.maxHeadBytes || m_buffer.size() > m_request.maxHeadBytes)
            fail(Failure::Kind::TooLarge, QStringLiteral("the head passed its limit"));
        return false;
    }
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    m_buffer.remove(0, end);
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    bool numeric = false;
    const int code = status.value(1).toInt(&numeric);
    if (!status.value(0).startsWith("HTTP/1.") || status.value(1).size() != 3 || !numeric || code < 100) {
        fail(Failure::Kind::NotHttp, QStringLiteral("not an HTTP/1.x status line"));
        return false;
    }
    if (code < 200 && code != 101)
        return true; // an interim answer: the real one follows
    m_response.status = code;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        if (colon > 0)
            m_response.headers.append(
                {lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed()});
    }
    const QByteArray coding = m_response.header("transfer-encoding").toLower();
    const QByteArray length = m_response.header("content-length");
    if (code == 101) {
        fail(Failure::Kind::NotHttp, QStringLiteral("a protocol switch nobody asked for"));
    } else if (code == 204 || code == 304 || (m_request.sink && code != 200)) {
        succeed();
    } else if (coding.endsWith("chunked")) {
        m_stage = Stage::Chunks;
    } else if (!length.isEmpty()) {
        bool ok = false;
        m_length = length.toLongLong(&ok);
        if (!isDigits(length) || !ok)
            fail(Failure::Kind::NotHttp, QStringLiteral("a Content-Length that is not a number"));
        else if (m_length > m_request.maxBodyBytes)
            fail(Failure::Kind::TooLarge, QStringLiteral("the announced body passes its limit"));
        else if (m_length == 0)
            succeed();
        else
            m_stage = Stage::Length;
    } else {
        m_stage = Stage::UntilClose;
    }
    return !m_outcome;
}

bool HttpExchange::consumeChunks() {
    for (;;) {
        if (m_trailers || !m_chunkLeft) {
            const qsizetype end = m_buffer.indexOf('\n');
            if (end < 0) {
                if (m_buffer.size() > kMaxChunkLineBytes)
                    fail(Failure::Kind::NotHttp, QStringLiteral("a chunk line without an end"));
                return false;
            }
            QByteArray line = m_buffer.left(end).trimmed();
            m_buffer.remove(0, end + 1);
            if (m_trailers) {
                if (line.isEmpty()) {
                    succeed();
                    return false;
                }
                continue;
            }
            if (const qsizetype semicolon = line.indexOf(';'); semicolon >= 0)
                line = line.left(semicolon).trimmed();
            bool ok = false;
            const qint64 size = line.toLongLong(&ok, 16);
            if (!isHex(line) || line.size() > 15 || !ok) {
                fail(Failure::Kind::NotHttp, QStringLiteral("a chunk size that is not a number"));
                return false;
            }
            if (size == 0) {
                m_trailers = true;
            } else if (m_bodyBytes + size > m_request.maxBodyBytes) {
                fail(Failure::Kind::TooLarge, QStringLiteral("the body passed its limit"));
                return false;
            } else {
                m_chunkLeft = size;
            }
            continue;
        }
        const qint64 take = std::min<qint64>(*m_chunkLeft, m_buffer.size());
        const QByteArray part = m_buffer.left(take);
        m_buffer.remove(0, take);
        if (!takeBody(part))
            return false;
        *m_chunkLeft -= take;
        if (*m_chunkLeft > 0)
            return false;
        // The chunk's own line end, and nothing else.
        if (m_buffer.startsWith("\r\n")) {
            m_buffer.remove(0, 2);
        } else if (m_buffer.startsWith('\n')) {
            m_buffer.remove(0, 1);
        } else if (m_buffer.isEmpty() || m_buffer == "\r") {
            return false;
        } else {
            fail(Failure::Kind::NotHttp, QStringLiteral("a chunk longer than its size"));
            return false;
        }
        m_chunkLeft.reset();
    }
}

void HttpExchange::succeed() {
    m_stage = Stage::Done;
    m_outcome = std::move(m_response);
    m_socket->abort();
    emit ended();
}

void HttpExchange::fail(Failure::Kind kind, QString detail) {
    m_stage = Stage::Done;
    m_outcome = Failure{kind, std::move(detail)};
    // At once: nothing more is read from the connection.
    m_socket->abort();
    emit ended();
}
