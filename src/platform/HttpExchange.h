#pragma once

#include "platform/HttpResponseReader.h"
#include "platform/Result.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class HttpBodySink;
class QAbstractSocket;

// One HTTP/1.1 request and its answer over a connection of its own. Every exchange guarantees:
// - bounds: the answer's head (interim answers included) holds at most maxHeadBytes and its body at most
//   maxBodyBytes, or the exchange fails with TooLarge; a Content-Length or chunk size that announces more fails it
//   before those bytes are read. A chunked trailer past the head's bound is NotHttp;
// - a deadline for the whole exchange, and with idle set, a limit on the wait for the next bytes (TimedOut);
// - close: the request says "Connection: close", and the connection is closed the moment the answer is complete,
//   anything fails, or the exchange object is destroyed; nothing past the answer is read;
// - the socket is read only as fast as the answer is taken, 64 KiB a step, so an endless or trickling answer
//   costs neither memory nor a busy thread;
// - TLS only for an https URL (the request's configuration, or the system's), checked against the URL's host;
// - the body as it is: the request asks "Accept-Encoding: identity", and an answer that encodes its body anyway
//   is refused (NotHttp) before any of it is taken;
// - no redirect is followed: a 3xx is an answer like any other, its Location for the caller to check.
// Interim answers (1xx) are skipped. The answer is read by HttpResponseReader.
//
// QNetworkAccessManager is not used here: its network thread reads an answer's head a byte at a time without
// returning to its event loop while bytes keep coming, so an abort never reaches an endless head and the
// thread spins on it; nor does it bound a head at all.
//
//     const HttpExchange::Outcome outcome = co_await HttpExchange::run(request);
//
// Where the exchange must end with its owner (a download its store may drop), make it a child instead:
//
//     auto* exchange = new HttpExchange(request, owner);
//     connect(exchange, &HttpExchange::ended, owner, [=] { use(*exchange->outcome()); });
//     exchange->start();
//
// An exchange lives on the thread that made it, which must run an event loop; its socket work is event-driven.
class HttpExchange : public QObject {
    Q_OBJECT
public:
    using Header = std::pair<QByteArray, QByteArray>;

    struct Request {
        QByteArray method;
        QUrl url; // http or https, host and path already encoded
        QList<Header> headers;
        std::optional<QByteArray> body;       // sent with its Content-Length; none: no body
        std::optional<QSslConfiguration> tls; // what https trusts; none: the system's
        std::chrono::milliseconds deadline{45'000};
        std::optional<std::chrono::milliseconds> idle; // the longest wait for the next bytes; none: no limit
        qint64 maxHeadBytes = HttpResponseReader::kMaxHeadBytes;
        qint64 maxBodyBytes = 8 * 1024 * 1024;
        // When set, a 200 answer's body goes here as it arrives (Response::body stays empty), and an answer
        // with any other status ends at its head: only its status and headers are wanted (a redirect).
        HttpBodySink* sink = nullptr;
    };

    struct Response {
        int status = 0;
        QList<Header> headers; // names in lower case
        QByteArray body;

        QByteArray header(const QByteArray& name) const;
    };

    struct Failure {
        enum class Kind {
            Transport, // no connection, TLS refused, the connection ended early, the sink failed
            NotHttp,   // the answer is not HTTP/1.x, or its body is encoded
            TooLarge,  // the head or body passed its limit
            TimedOut,  // the deadline or the idle limit passed
        };
        Kind kind = Kind::Transport;
        QString detail; // the platform's or the parser's text (developer text)
        int status = 0; // the answer's status when its head had arrived; 0: it had not
        // The connection's own error when it failed; the detail is that error's text in Qt's interface
        // language, so a caller that tells causes apart goes by this.
        std::optional<QAbstractSocket::SocketError> socketError;

        static Failure emptyResult() { return Failure{Kind::Transport, {}, 0, std::nullopt}; }
    };

    using Outcome = Result<Response, Failure>;

    // Sends request and waits for its whole answer or the first failure.
    static QCoro::Task<Outcome> run(Request request);

    explicit HttpExchange(Request request, QObject* parent = nullptr);
    // Closes the connection if the exchange is still running; ended() is not emitted then.
    ~HttpExchange() override;

    // Connects and sends the request; ended() follows, never from within start() itself.
    void start();
    // The result once ended() was emitted; none before.
    const std::optional<Outcome>& outcome() const { return m_outcome; }

signals:
    void ended();

private:
    void sendRequest();
    QByteArray requestBytes() const;
    void restartIdle();
    void onReadyRead();
    void onDisconnected();
    QByteArray readChunk();
    // Parses bytes read from the socket as far as they go.
    void take(const QByteArray& bytes);
    // The answer's head has arrived: false when that ended the exchange.
    bool acceptHead();
    // Hands body bytes to the sink or keeps them; false when the sink failed.
    bool takeBody(QByteArray bytes);
    bool sinking() const;
    void succeed();
    void fail(Failure::Kind kind, QString detail,
              std::optional<QAbstractSocket::SocketError> socketError = std::nullopt);
    void end(Outcome outcome);

    Request m_request;
    std::unique_ptr<QAbstractSocket> m_socket;
    HttpResponseReader m_reader;
    QTimer m_idle;
    Response m_response;
    std::optional<Outcome> m_outcome;
};
