/*
 * Speaks the client side of WebSocket over a connected descriptor, turning messages into masked
 * frames and incoming bytes back into messages. handshake has to succeed before send or receive,
 * since it takes the HTTP answer off the front of m_buffer and leaves what follows for the frame
 * reader. Reading runs from receive through readFrame and need to readSome, which appends to
 * m_buffer; writing runs from send, or a control reply, through sendFrame to writeAllFd. Once
 * close has reset m_fd, sending fails and receiving reports Closed.
 */
#include "WebSocketTransport.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace {

// True only when the whole block went out. After false, part of it may already be on the wire, so
// the same block can't simply be sent again.
bool writeAllFd(int fd, const char* data, qint64 size, qint64 deadline) {
    qint64 done = 0;
    while (done < size) {
        const qint64 left = deadline - monotonicMs();
        if (left <= 0)
            return false;
        pollfd p{fd, POLLOUT, 0};
        // Waits in slices of at most a second, which also keeps the cast to int in range; an
        // expired slice just loops back to the deadline check.
        const int r = ::poll(&p, 1, int(std::min<qint64>(left, 1000)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            continue;
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads what is there (at most one chunk) into buffer; Timeout when nothing came before the deadline.
Transport::Read readSome(int fd, QByteArray* buffer, qint64 deadline) {
    for (;;) {
        const qint64 left = deadline - monotonicMs();
        if (left <= 0)
            return Transport::Read::Timeout;
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(std::min<qint64>(left, 1000)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return Transport::Read::Broken;
        if (r == 0)
            continue;
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return Transport::Read::Broken;
        // Zero bytes after a successful poll is the peer's end of stream, reported apart from an
        // error.
        if (n == 0)
            return Transport::Read::Closed;
        buffer->append(chunk, n);
        return Transport::Read::Message;
    }
}

} // namespace

WebSocketTransport::WebSocketTransport(FileDescriptor socket, qint64 maxMessage)
    : m_fd(std::move(socket)), m_maxMessage(maxMessage) {
}

WebSocketTransport::~WebSocketTransport() {
    close();
}

bool WebSocketTransport::handshake() {
    QByteArray nonce(16, '\0');
    for (auto& c : nonce)
        c = char(QRandomGenerator::system()->bounded(256));
    const QByteArray key = nonce.toBase64();
    const QByteArray request =
        "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: " +
        key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const qint64 deadline = std::min(runDeadline(), monotonicMs() + 5000);
    if (!writeAllFd(m_fd.get(), request.constData(), request.size(), deadline))
        return false;
    qsizetype end = -1;
    while ((end = m_buffer.indexOf("\r\n\r\n")) < 0) {
        // The size is checked before each read, so it stops further reading of an endless header;
        // a single chunk may still carry the buffer past it.
        if (m_buffer.size() > 16384 || readSome(m_fd.get(), &m_buffer, deadline) != Read::Message)
            return false;
    }
    const QByteArray head = m_buffer.left(end);
    // Frames may arrive in the same read as the 101 answer, so only the header and its blank line
    // are dropped.
    m_buffer.remove(0, end + 4);
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty() || !lines.first().startsWith("HTTP/1.1 101"))
        return false;
    const QByteArray expected =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
            .toBase64();
    // Splitting at the newline leaves a carriage return on each line, which trimmed removes. The
    // first accept header decides; without one the upgrade fails.
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "sec-websocket-accept")
            return line.mid(colon + 1).trimmed() == expected;
    }
    return false;
}

bool WebSocketTransport::send(const QByteArray& message) {
    return sendFrame(0x1, message);
}

// Control frames are handled inside the loop because they may come between the fragments of one
// message; they leave assembled untouched.
Transport::Read WebSocketTransport::receive(QByteArray* message, qint64 deadline) {
    QByteArray assembled;
    bool assembling = false;
    for (;;) {
        quint8 opcode = 0;
        bool fin = false;
        QByteArray payload;
        const Read r = readFrame(&opcode, &fin, &payload, deadline);
        if (r != Read::Message)
            return r;
        if (opcode == 0x9) { // ping
            if (!sendFrame(0xA, payload))
                return Read::Broken;
            continue;
        }
        if (opcode == 0xA)
            continue;
        if (opcode == 0x8) {
            // Echoes the peer's two-byte status code, if it sent one. The result is ignored, as
            // the answer is Closed either way.
            sendFrame(0x8, payload.left(2));
            return Read::Closed;
        }
        if (opcode == 0x1 || opcode == 0x2) {
            if (assembling)
                return Read::Broken;
            assembled = payload;
            assembling = !fin;
        } else if (opcode == 0x0) {
            if (!assembling)
                return Read::Broken;
            assembled += payload;
            assembling = !fin;
        } else {
            return Read::Broken;
        }
        // readFrame bounds each frame alone; this bounds their sum, so many small fragments can't
        // add up past the limit.
        if (assembled.size() > m_maxMessage)
            return Read::TooLarge;
        if (!assembling) {
            *message = assembled;
            return Read::Message;
        }
    }
}

void WebSocketTransport::close() {
    // Makes a second call harmless, as when the destructor runs after an explicit close.
    if (m_fd) {
        sendFrame(0x8, QByteArray::fromHex("03e8"));
        m_fd.reset();
    }
}

bool WebSocketTransport::sendFrame(quint8 opcode, const QByteArray& payload) {
    if (!m_fd)
        return false;
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    const qint64 n = payload.size();
    // The length takes the shortest of three forms, high byte first: 300 bytes give 0xFE, 0x01,
    // 0x2C, where 0xFE is the mask bit plus the marker 126.
    if (n < 126) {
        frame.append(char(0x80 | n));
    } else if (n <= 0xFFFF) {
        frame.append(char(0x80 | 126));
        frame.append(char(n >> 8));
        frame.append(char(n & 0xFF));
    } else {
        frame.append(char(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            frame.append(char((quint64(n) >> (8 * i)) & 0xFF));
    }
    const quint32 maskValue = QRandomGenerator::system()->generate();
    char mask[4];
    // The same four bytes are sent and used for the XOR, so the machine's byte order doesn't
    // matter.
    std::memcpy(mask, &maskValue, 4);
    frame.append(mask, 4);
    const qsizetype start = frame.size();
    frame.append(payload);
    for (qint64 i = 0; i < n; ++i)
        frame[start + i] = char(frame[start + i] ^ mask[i % 4]);
    return writeAllFd(m_fd.get(), frame.constData(), frame.size(),
                      std::min(runDeadline(), monotonicMs() + 10000));
}

// On false, the bytes read so far stay in m_buffer and a later call goes on from them.
bool WebSocketTransport::need(qint64 bytes, qint64 deadline, Read* failure) {
    while (m_buffer.size() < bytes) {
        const Read r = readSome(m_fd.get(), &m_buffer, deadline);
        if (r != Read::Message) {
            *failure = r;
            return false;
        }
    }
    return true;
}

// Takes nothing out of m_buffer until the whole frame is there, so a timeout halfway through a
// frame loses no bytes and the next call parses it again from its start.
Transport::Read WebSocketTransport::readFrame(quint8* opcode, bool* fin, QByteArray* payload,
                                              qint64 deadline) {
    if (!m_fd)
        return Read::Closed;
    Read failure = Read::Broken;
    if (!need(2, deadline, &failure))
        return failure;
    const auto b0 = quint8(m_buffer[0]);
    const auto b1 = quint8(m_buffer[1]);
    *fin = b0 & 0x80;
    *opcode = b0 & 0x0F;
    const bool masked = b1 & 0x80;
    quint64 length = b1 & 0x7F;
    qint64 header = 2;
    if (length == 126) {
        if (!need(4, deadline, &failure))
            return failure;
        // The quint8 casts stop a byte of 0x80 or more from being sign-extended: 0x01, 0x2C gives
        // 256 + 44 = 300.
        length = (quint64(quint8(m_buffer[2])) << 8) | quint8(m_buffer[3]);
        header = 4;
    } else if (length == 127) {
        if (!need(10, deadline, &failure))
            return failure;
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | quint8(m_buffer[2 + i]);
        header = 10;
    }
    // Comes before the cast to qint64 below, where a huge length would turn negative, and before
    // any wait for the payload.
    if (length > quint64(m_maxMessage))
        return Read::TooLarge;
    // The mask sits between the length and the payload: with a two-byte extended length it is at 4
    // to 7 and the payload starts at 8.
    const qint64 maskAt = header;
    if (masked)
        header += 4;
    if (!need(header + qint64(length), deadline, &failure))
        return failure;
    *payload = m_buffer.mid(header, qsizetype(length));
    if (masked) {
        for (qsizetype i = 0; i < payload->size(); ++i)
            (*payload)[i] = char((*payload)[i] ^ m_buffer[maskAt + (i % 4)]);
    }
    m_buffer.remove(0, header + qsizetype(length));
    return Read::Message;
}
