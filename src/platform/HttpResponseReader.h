#pragma once

// Reads one HTTP/1.1 response from the bytes of a connection as they arrive: the head within a bound, then the
// body as its framing says (chunked, Content-Length, or up to the end of the connection), handed out decoded.
// Interim answers (1xx) are skipped. Nothing here touches the network; the caller feeds what it received.
// HttpExchange reads every answer with it.
//
//     HttpResponseReader reader;
//     QByteArray body;
//     if (!reader.feed(socket.readAll(), &body)) fail(reader.error());
//     if (reader.headReady()) … reader.status(), reader.header("location") …
//
// The head, interim ones included, may hold at most maxHeadBytes (64 KiB unless the constructor says less), and
// so may a chunked body's trailer; a chunk size line at most kMaxLineBytes. Past those, and on anything that is
// not HTTP/1.x, feed() fails. The body has no bound here: the caller holds announcedBodyBytes() to its own.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class HttpResponseReader {
public:
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr qsizetype kMaxLineBytes = 1024;
    static constexpr int kMaxInterim = 8;

    enum class Fault {
        None,
        Malformed, // not HTTP/1.x, framing that contradicts itself, a chunk line or trailer past its bound
        TooLarge,  // the head passed its bound
        CutShort,  // the connection ended before the response did
    };
    using Field = QPair<QByteArray, QByteArray>;

    explicit HttpResponseReader(qsizetype maxHeadBytes = kMaxHeadBytes) : m_maxHeadBytes(maxHeadBytes) {}

    // Appends the body bytes found in data to body; false once the response is broken (error() says how).
    bool feed(QByteArrayView data, QByteArray* body);
    // The connection ended: true when that completes the response.
    bool finish();

    bool headReady() const { return m_state != State::Head && m_state != State::Failed; }
    bool done() const { return m_state == State::Done; }
    QString error() const { return m_error; }
    Fault fault() const { return m_fault; }

    // The final answer's status once its head was read (and after a failure in its body); 0 before.
    int status() const { return m_state == State::Head ? 0 : m_status; }
    // The first field of that name (compared without case), trimmed.
    std::optional<QByteArray> header(QByteArrayView name) const;
    // Every field of the final head in order, names as sent, values trimmed.
    const QList<Field>& headers() const { return m_fields; }
    // The length the head declares; none when it declares none (chunked, or up to the end of the connection).
    std::optional<qint64> contentLength() const { return m_length; }
    // The body bytes handed out so far and those the framing has promised next (the rest of a sized body or of
    // the current chunk): a bound on the body can be held before the promised bytes arrive.
    qint64 announcedBodyBytes() const;

private:
    enum class State { Head, Chunk, ChunkData, ChunkEnd, Trailer, Sized, UntilClose, Done, Failed };

    bool fail(Fault fault, QString why);
    bool readHead();
    bool parseHead(const QList<QByteArray>& lines);
    bool takeLine(QByteArray* line, qsizetype bound, Fault overflow, const char* what);

    qsizetype m_maxHeadBytes;
    State m_state = State::Head;
    QByteArray m_buffer;
    qsizetype m_headBytes = 0;
    int m_interim = 0;
    int m_status = 0;
    QList<QByteArray> m_headLines;
    QList<Field> m_fields;
    std::optional<qint64> m_length;
    qint64 m_left = 0;  // of the sized body or of the current chunk
    qint64 m_taken = 0; // body bytes handed out
    Fault m_fault = Fault::None;
    QString m_error;
};
