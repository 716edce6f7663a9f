#pragma once

// Reads one HTTP/1.1 response from the bytes of a connection as they arrive: the head within a bound, then the
// body as its framing says (chunked, Content-Length, or up to the end of the connection), handed out decoded.
// Interim answers (1xx) are skipped. Nothing here touches the network; the caller feeds what it received.
//
//     HttpResponseReader reader;
//     QByteArray body;
//     if (!reader.feed(socket.readAll(), &body)) fail(reader.error());
//     if (reader.headReady()) … reader.status(), reader.header("location") …
//
// The head, interim ones included, may hold at most kMaxHeadBytes, and so may a chunked body's trailer; a chunk
// size line at most kMaxLineBytes. Past those, and on anything that is not HTTP/1.x, feed() fails.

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

    // Appends the body bytes found in data to body; false once the response is broken (error() says how).
    bool feed(QByteArrayView data, QByteArray* body);
    // The connection ended: true when that completes the response.
    bool finish();

    bool headReady() const { return m_state != State::Head && m_state != State::Failed; }
    bool done() const { return m_state == State::Done; }
    QString error() const { return m_error; }

    int status() const { return m_status; }
    // The first field of that name (compared without case), trimmed.
    std::optional<QByteArray> header(QByteArrayView name) const;
    // The length the head declares; none when it declares none (chunked, or up to the end of the connection).
    std::optional<qint64> contentLength() const { return m_length; }

private:
    enum class State { Head, Chunk, ChunkData, ChunkEnd, Trailer, Sized, UntilClose, Done, Failed };

    bool fail(QString why);
    bool readHead();
    bool parseHead(const QList<QByteArray>& lines);
    bool takeLine(QByteArray* line, qsizetype bound, const char* what);

    State m_state = State::Head;
    QByteArray m_buffer;
    qsizetype m_headBytes = 0;
    int m_interim = 0;
    int m_status = 0;
    QList<QByteArray> m_headLines;
    QList<QPair<QByteArray, QByteArray>> m_fields;
    std::optional<qint64> m_length;
    qint64 m_left = 0; // of the sized body or of the current chunk
    QString m_error;
};
