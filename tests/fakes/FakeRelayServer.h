#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <optional>

class QTcpServer;
class QTcpSocket;

// A relay service (or any HTTP service) for tests: HTTP/1.1 on 127.0.0.1 (TLS with a given certificate when
// asked), answering each route with what the test scripted and recording every request it receives. A body can be
// followed by a long stream of filler sent only as fast as the client takes it, and the Content-Length header can
// state another size or be left out (the body then ends when the connection closes). A body can also trickle in
// one byte at a time, or the head never end; the server counts the connections the client has closed.
class FakeRelayServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;                      // as received, with the leading "/"
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;

        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    };
    struct Response {
        Response(int status = 200, QByteArray body = "{}") : status(status), body(std::move(body)) {}
        // Answered only when the test calls releaseHeld().
        static Response held(int status, QByteArray body) {
            Response r(status, std::move(body));
            r.hold = true;
            return r;
        }
        static Response redirect(QByteArray location, int status = 302, QByteArray body = {}) {
            Response r(status, std::move(body));
            r.location = std::move(location);
            return r;
        }

        int status;
        QByteArray body;
        QByteArray location;    // a Location header when not empty
        QByteArray contentType; // the Content-Type header; empty: application/json
        int delayMs = 0;        // answer after this long
        bool hold = false;
        qint64 fill = 0;                      // this many 'x' after the body, streamed as the client reads
        std::optional<qint64> declaredLength; // the Content-Length sent instead of the real one
        bool omitLength = false;              // no Content-Length at all
        int trickleMs = 0;                    // body and fill sent one byte per this many milliseconds
        bool endlessHead = false;             // header lines without end, as fast as the client reads
        QByteArray raw;                       // when set, the whole answer as sent (trickled too)
    };

    explicit FakeRelayServer(QObject* parent = nullptr);
    ~FakeRelayServer() override;

    bool listen();
    bool listenTls(const QSslCertificate& certificate, const QSslKey& key);
    quint16 port() const;
    // Stops listening: later connections are refused.
    void close();
    // "http://127.0.0.1:<port>", or https after listenTls.
    QString endpoint() const;

    // Scripts the answers of one route, one per request in order, the last one repeated. Unscripted routes
    // answer 404.
    void on(const QByteArray& method, const QByteArray& path, QList<Response> responses);
    void on(const QByteArray& method, const QByteArray& path, Response response) {
        on(method, path, QList<Response>{response});
    }
    // Sends every held answer.
    void releaseHeld();

    const QList<Request>& requests() const { return m_requests; }
    int count(const QByteArray& method, const QByteArray& path) const;
    // Waits until at least n requests have arrived.
    bool waitForRequests(int n, int timeoutMs = 10'000);
    // Filler bytes handed to the sockets so far, over all answers.
    qint64 filled() const { return m_filled; }
    // Connections that have ended (closed by either side).
    int closed() const { return m_closed; }
    // Waits until at least n connections have ended.
    bool waitForClosed(int n, int timeoutMs = 10'000);

signals:
    void requestReceived();
    void connectionClosed();

private:
    void accept();
    void readFrom(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request);
    void write(QTcpSocket* socket, const Response& response);
    void streamFill(QTcpSocket* socket);
    void trickle(QTcpSocket* socket, QByteArray rest, qint64 fill, int intervalMs);

    QTcpServer* m_server = nullptr;
    bool m_tls = false;
    quint16 m_port = 0;
    QHash<QByteArray, QList<Response>> m_routes;
    QHash<QByteArray, int> m_served;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<QPair<QPointer<QTcpSocket>, Response>> m_held;
    QList<Request> m_requests;
    QHash<QTcpSocket*, qint64> m_fillLeft;
    QHash<QTcpSocket*, QByteArray> m_fillChunk; // what is streamed, when not 'x'
    qint64 m_filled = 0;
    int m_closed = 0;
};

// A self-signed certificate for 127.0.0.1 and localhost, made with openssl in a folder of the test's own.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;

    static std::optional<TestCertificate> generate(const QString& folder);
};
