/*
 * Answers HTTP requests on the loopback address, plain or over TLS, from responses a test
 * registers by method and path. accept() takes connections, readFrom() gathers bytes until a whole
 * request is there and records it, answer() picks the response and holds, delays or sends it, and
 * write() puts it out at once, byte by byte or followed by filler. State kept by socket is dropped
 * when that socket disconnects. The work is driven by signals and timers, so a test has to keep
 * the event loop running, as the two wait functions do.
 */
#include "fakes/FakeRelayServer.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <limits>

namespace {

// Limit on what one connection may have buffered; beyond it readFrom() aborts the socket without
// an answer.
constexpr qsizetype kMaxRequestBytes = 16 * 1024 * 1024;

// A status not listed still gets a well-formed line: 500 is sent as "HTTP/1.1 500 Status".
QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

FakeRelayServer::FakeRelayServer(QObject* parent) : QObject(parent) {
}

FakeRelayServer::~FakeRelayServer() = default;

bool FakeRelayServer::listen() {
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeRelayServer::accept);
    // With no port given the system picks a free one, so servers running side by side do not
    // collide; port() tells which.
    return m_server->listen(QHostAddress::LocalHost);
}

bool FakeRelayServer::listenTls(const QSslCertificate& certificate, const QSslKey& key) {
    auto* server = new QSslServer(this);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certificate);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone); // the server does not ask for a client certificate
    server->setSslConfiguration(config);
    m_server = server;
    m_tls = true;
    // QSslServer emits this signal once the handshake is done, so accept() gets sockets that
    // already carry decrypted data.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &FakeRelayServer::accept);
    return m_server->listen(QHostAddress::LocalHost);
}

quint16 FakeRelayServer::port() const {
    // After close() the remembered port is returned, so endpoint() still names the address clients
    // were given.
    return m_server && m_server->isListening() ? m_server->serverPort() : m_port;
}

void FakeRelayServer::close() {
    // The port has to be read while the server still listens. Closing stops only new connections;
    // accepted ones stay open.
    m_port = port();
    m_server->close();
}

QString FakeRelayServer::endpoint() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port());
}

void FakeRelayServer::on(const QByteArray& method, const QByteArray& path, QList<Response> responses) {
    m_routes.insert(method + ' ' + path, std::move(responses));
    // The new list starts again at its first response.
    m_served.remove(method + ' ' + path);
}

int FakeRelayServer::count(const QByteArray& method, const QByteArray& path) const {
    int n = 0;
    for (const Request& request : m_requests)
        n += request.method == method && request.path == path;
    return n;
}

// n is a total since the server was made, not since this call, so connections closed earlier count
// too. The spy only runs the event loop in slices of up to 50 ms; the counter and the deadline
// decide when to stop.
bool FakeRelayServer::waitForClosed(int n, int timeoutMs) {
    QSignalSpy spy(this, &FakeRelayServer::connectionClosed);
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    while (m_closed < n && deadline.isActive())
        spy.wait(50);
    return m_closed >= n;
}

// Works as waitForClosed() does, with n compared to the total of recorded requests.
bool FakeRelayServer::waitForRequests(int n, int timeoutMs) {
    QSignalSpy spy(this, &FakeRelayServer::requestReceived);
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    while (m_requests.size() < n && deadline.isActive())
        spy.wait(50);
    return m_requests.size() >= n;
}

void FakeRelayServer::accept() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            m_fillLeft.remove(socket);
            m_fillChunk.remove(socket);
            socket->deleteLater();
            ++m_closed;
            emit connectionClosed();
        });
        // Bytes that came before readyRead was connected would otherwise lie unread until more
        // arrived.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void FakeRelayServer::readFrom(QTcpSocket* socket) {
    // A request may come in pieces, so the buffer lasts across calls and each early return below
    // waits for more bytes.
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    if (buffer.size() > kMaxRequestBytes) {
        socket->abort();
        return;
    }
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    Request request;
    // Splitting at the line feed leaves a carriage return, which trimmed() removes. value() yields
    // an empty array for a missing word, so a malformed first line does not index out of range.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    // A missing header counts as no body. With the head ending at 50 and a length of 10, the
    // buffer must hold 64 bytes: 50, the 4 of the blank line, and 10.
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headEnd + 4 + length)
        return;
    request.body = buffer.mid(headEnd + 4, length);
    buffer.clear();
    // Recorded before the signal and the answer, so whoever is woken finds it counted, and a held
    // request counts as well.
    m_requests.append(request);
    emit requestReceived();
    answer(socket, request);
}

void FakeRelayServer::answer(QTcpSocket* socket, const Request& request) {
    const QByteArray route = request.method + ' ' + request.path;
    Response response;
    if (const auto it = m_routes.constFind(route); it != m_routes.constEnd() && !it->isEmpty()) {
        // Responses are used in order and the last one repeats: with two registered, the first
        // three requests get numbers 0, 1 and 1.
        const int served = m_served[route]++;
        response = it->at(std::min<qsizetype>(served, it->size() - 1));
    } else {
        response.status = 404;
        response.body = R"({"error":"no such route"})";
    }
    if (response.hold) {
        // The QPointer becomes null when the socket is deleted, which lets releaseHeld() pass over
        // clients that have left.
        m_held.append({QPointer<QTcpSocket>(socket), response});
        return;
    }
    if (response.delayMs > 0) {
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(response.delayMs, this, [this, guard, response] {
            if (guard)
                write(guard, response);
        });
        return;
    }
    write(socket, response);
}

void FakeRelayServer::releaseHeld() {
    // The list is emptied first, so a request held from here on waits for the next release.
    const auto held = std::exchange(m_held, {});
    for (const auto& [socket, response] : held) {
        if (socket)
            write(socket, response);
    }
}

void FakeRelayServer::write(QTcpSocket* socket, const Response& response) {
    // Raw bytes replace the whole response, status line and headers included.
    if (!response.raw.isEmpty()) {
        if (response.trickleMs > 0) {
            trickle(socket, response.raw, 0, response.trickleMs);
        } else {
            socket->write(response.raw);
            socket->disconnectFromHost();
        }
        return;
    }
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
    if (response.endlessHead) {
        socket->write(out);
        // Each line is 64 bytes (10 for the name, 52 of filler, 2 for the line end), so 4096 of
        // them make 256 KiB, the same as kChunk in streamFill(). The blank line that would end the
        // head is not sent.
        QByteArray line = "X-Filler: " + QByteArray(52, 'h') + "\r\n";
        m_fillChunk.insert(socket, line.repeated(4096));
        // Too large to be used up in practice, so the stream lasts until the client goes.
        m_fillLeft.insert(socket, std::numeric_limits<qint64>::max());
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { streamFill(socket); });
        streamFill(socket);
        return;
    }
    out += "Content-Type: " +
           (response.contentType.isEmpty() ? QByteArray("application/json") : response.contentType) + "\r\n";
    if (!response.location.isEmpty())
        out += "Location: " + response.location + "\r\n";
    // A body of 20 bytes with 1000 of filler is announced as 1020. A declared length is sent as
    // given, even if it differs from what follows.
    if (!response.omitLength)
        out += "Content-Length: " +
               QByteArray::number(response.declaredLength.value_or(response.body.size() + response.fill)) +
               "\r\n";
    out += "Connection: close\r\n\r\n";
    if (response.trickleMs > 0) {
        socket->write(out);
        trickle(socket, response.body, response.fill, response.trickleMs);
        return;
    }
    out += response.body;
    socket->write(out);
    if (response.fill <= 0) {
        // Bytes still queued are sent before the connection closes.
        socket->disconnectFromHost();
        return;
    }
    m_fillLeft.insert(socket, response.fill);
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { streamFill(socket); });
    // Under TLS data also waits in encrypted form, and streamFill() counts that too. Without this
    // signal it might not be called again once that part had drained.
    if (auto* tls = qobject_cast<QSslSocket*>(socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, [this, socket] { streamFill(socket); });
    streamFill(socket);
}

// One byte of the body, then of the filler, per interval, until all is sent or the client has gone.
void FakeRelayServer::trickle(QTcpSocket* socket, QByteArray rest, qint64 fill, int intervalMs) {
    // Owned by the socket, so the timer cannot outlive it.
    auto* timer = new QTimer(socket);
    timer->setInterval(intervalMs);
    // The lambda shrinks its own copies of rest and fill. Three bytes of body and two of filler
    // take five ticks, and the sixth closes the connection.
    connect(timer, &QTimer::timeout, socket, [this, socket, timer, rest, fill]() mutable {
        if (socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        if (!rest.isEmpty()) {
            socket->write(rest.left(1));
            rest.remove(0, 1);
        } else if (fill > 0) {
            socket->write("x");
            --fill;
            ++m_filled;
        } else {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start();
}

// Hands over filler only while little of it waits, so it never piles up in memory and stops once the client
// has gone.
void FakeRelayServer::streamFill(QTcpSocket* socket) {
    constexpr qint64 kChunk = 256 * 1024;
    const auto it = m_fillLeft.find(socket);
    // Write signals still arrive after the last filler was handed over or while the connection
    // closes; they end here.
    if (it == m_fillLeft.end() || socket->state() != QAbstractSocket::ConnectedState)
        return;
    auto* tls = qobject_cast<QSslSocket*>(socket);
    const QByteArray pattern = m_fillChunk.value(socket);
    // For 600 KiB of filler the pieces are 256, 256 and 88 KiB, each added once less than 256 KiB
    // is waiting.
    while (*it > 0 && socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0) < kChunk) {
        const qint64 n = pattern.isEmpty() ? std::min(kChunk, *it) : std::min<qint64>(pattern.size(), *it);
        socket->write(pattern.isEmpty() ? QByteArray(n, 'x') : pattern.left(n));
        *it -= n;
        m_filled += n;
    }
    if (*it == 0) {
        // The entry goes first, so signals from the final flush find nothing left to do.
        m_fillLeft.erase(it);
        socket->disconnectFromHost();
    }
}

// Makes a self-signed certificate valid for one day. The address stands in subjectAltName because
// clients check an IP address there, and -nodes leaves the key unencrypted so that it can be read
// without a passphrase. An openssl that is missing, fails or takes over 30 seconds gives no
// certificate.
std::optional<TestCertificate> TestCertificate::generate(const QString& folder) {
    const QString keyPath = folder + QStringLiteral("/relay-test-key.pem");
    const QString certPath = folder + QStringLiteral("/relay-test-cert.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"),
                   keyPath, QStringLiteral("-out"), certPath});
    if (!openssl.waitForFinished(30'000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0)
        return std::nullopt;
    QFile keyFile(keyPath);
    QFile certFile(certPath);
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    TestCertificate made{QSslCertificate(certFile.readAll(), QSsl::Pem),
                         QSslKey(keyFile.readAll(), QSsl::Ec)};
    // Qt reports PEM data it cannot parse as a null object, not as an error.
    if (made.certificate.isNull() || made.key.isNull())
        return std::nullopt;
    return made;
}
