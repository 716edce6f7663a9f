#pragma once

#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class HttpBodySink;
class QAbstractSocket;

// One HTTP/1.1 request and its answer over a connection of its own ("Connection: close"), bounded in time and
// size: the answer's head and body have limits and the whole exchange a deadline, and the connection is closed
// the moment any of them is passed. The socket is read only as fast as the answer is taken, a chunk at a time,
// so an endless or trickling answer costs neither memory nor a busy thread. Redirects are answers like any
// other. The body is asked for as it is ("Accept-Encoding: identity").
//
// QNetworkAccessManager is not used here: its network thread reads an answer's head a byte at a time without
// returning to its event loop while bytes keep coming, so an abort never reaches an endless head and the
// thread spins on it.
//
// Main thread; the socket work is event-driven. TLS is set up only for an https URL.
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
        qint64 maxHeadBytes = 64 * 1024;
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
            Transport, // no connection, TLS refused, the connection ended early
            NotHttp,   // the answer is not HTTP/1.x
            TooLarge,  // the head or body passed its limit
            TimedOut,  // the deadline passed
        };
        Kind kind = Kind::Transport;
        QString detail; // the platform's or the parser's text (developer text)

        static Failure emptyResult() { return Failure{Kind::Transport, {}}; }
    };

    using Outcome = Result<Response, Failure>;

    // Sends request and waits for its whole answer or the first failure.
    static QCoro::Task<Outcome> run(Request request);

    ~HttpExchange() override;

signals:
    void ended();

private:
    enum class Stage { Head, Length, Chunks, UntilClose, Done };

    explicit HttpExchange(Request request);
    void start();
    QByteArray requestBytes() const;
    void onReadyRead();
    void onDisconnected();
    // Hands body bytes to the sink or keeps them; false once the body passed its limit or the sink failed.
    bool takeBody(const QByteArray& bytes);
    bool sinking() const;
    // Parses what the buffer holds, as far as it goes.
    void consume();
    // Each: true when it moved to another stage and the buffer may hold more to parse.
    bool consumeHead();
    bool consumeChunks();
    void succeed();
    void fail(Failure::Kind kind, QString detail);

    Request m_request;
    std::unique_ptr<QAbstractSocket> m_socket;
    Stage m_stage = Stage::Head;
    QByteArray m_buffer; // received and not parsed yet
    Response m_response;
    qint64 m_bodyBytes = 0;            // taken so far, kept or handed to the sink
    qint64 m_length = 0;               // the body's length, for Stage::Length
    std::optional<qint64> m_chunkLeft; // bytes of the current chunk still to come; none: at a size line
    bool m_trailers = false;           // past the last chunk, reading trailer lines
    std::optional<Outcome> m_outcome;
};
