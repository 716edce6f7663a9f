/*
 * Acts as a second client of a running app-server: it speaks JSON-RPC in WebSocket frames over the
 * control socket under the Codex home. The constructor connects, upgrades and initializes; if one
 * of these steps fails, m_fd is -1 and later calls return empty results. There is no reader
 * thread, so data moves only while call() or takeRequest() waits. Both use pump(), which reads one
 * message through readMessage() and fill() and queues it as an answer or a request, so what
 * arrives while waiting for one kind is kept for the other.
 */
#include "OwnerSession.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace codexfixture {

namespace {

// Messages of the owner are at most what its handshake announces (16 MiB).
constexpr qsizetype kMaxMessage = 16 * 1024 * 1024;

// A steady clock, so a change of the system time cannot stretch or cut a deadline.
qint64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Resumes after a signal and after partial sends. False may come after some bytes have gone out,
// so the stream cannot be relied on for another frame.
bool sendAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

OwnerSession::OwnerSession(const QString& codexHome) {
    const QByteArray path =
        QFile::encodeName(codexHome + QStringLiteral("/app-server-control/app-server-control.sock"));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing NUL, which the zeroed address supplies. Linux has 108
    // bytes here, so a path of 107 fits and one of 108 is refused rather than cut short.
    if (size_t(path.size()) >= sizeof addr.sun_path)
        return;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !handshake()) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    const QJsonObject params{
        {QStringLiteral("clientInfo"), QJsonObject{{QStringLiteral("name"), QStringLiteral("test-session")},
                                                   {QStringLiteral("version"), QStringLiteral("1.0")}}},
        {QStringLiteral("capabilities"), QJsonObject{{QStringLiteral("experimentalApi"), true}}}};
    // Sent before the session can be used for anything else; an error answer or a timeout closes
    // the connection as a failed connect does.
    if (!call(QStringLiteral("initialize"), params)) {
        ::close(m_fd);
        m_fd = -1;
    }
}

OwnerSession::~OwnerSession() {
    if (m_fd >= 0) {
        // Opcode 8 is the close frame, and 03e8 is status 1000, a normal closure. The owner's
        // reply is not awaited.
        sendFrame(0x8, QByteArray::fromHex("03e8"));
        ::close(m_fd);
    }
}

bool OwnerSession::handshake() {
    const QByteArray request =
        "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!sendAll(m_fd, request))
        return false;
    const qint64 deadline = nowMs() + 10000;
    qsizetype end = -1;
    // Asking for one byte more than is held means waiting for whatever comes next. The size check
    // stops a peer that sends data without ever ending its headers.
    while ((end = m_buffer.indexOf("\r\n\r\n")) < 0) {
        if (m_buffer.size() > 16384 || !fill(m_buffer.size() + 1, deadline))
            return false;
    }
    const bool upgraded = m_buffer.startsWith("HTTP/1.1 101");
    // Only the headers are removed: bytes after them may already be the start of the first frame.
    m_buffer.remove(0, end + 4);
    return upgraded;
}

// Waits until m_buffer holds at least this many bytes; it may read more, and later calls use the
// surplus. The deadline is a point in time, not a duration, so several calls for one message share
// a single time limit.
bool OwnerSession::fill(qsizetype bytes, qint64 deadline) {
    while (m_buffer.size() < bytes) {
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(std::min<qint64>(left, 1000)));
        if (r < 0 && errno != EINTR)
            return false;
        if (r <= 0)
            continue;
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        m_buffer.append(chunk, n);
    }
    return true;
}

// Sends the payload as one final frame. The length takes one of three forms: 5 bytes give 0x85
// (mask bit plus 5), 300 give 126 followed by 01 2C, and anything above 65535 gives 127 followed
// by eight bytes, highest first.
bool OwnerSession::sendFrame(quint8 opcode, const QByteArray& payload) {
    // A client masks every frame; the key may be any.
    const char mask[4] = {0x1b, 0x2c, 0x3d, 0x4e};
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    const qsizetype n = payload.size();
    if (n < 126) {
        frame.append(char(0x80 | n));
    } else if (n <= 0xFFFF) {
        frame.append(char(0x80 | 126));
        frame.append(char(n >> 8)).append(char(n & 0xFF));
    } else {
        frame.append(char(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(n) >> shift) & 0xFF));
    }
    frame.append(mask, 4);
    for (qsizetype i = 0; i < n; ++i)
        frame.append(char(payload.at(i) ^ mask[i % 4]));
    return sendAll(m_fd, frame);
}

// Joins the fragments of one message and handles control frames that arrive between them. A frame
// leaves m_buffer only when it is complete, so a timeout in the middle of one does not lose the
// frame boundary.
bool OwnerSession::readMessage(QByteArray* message, qint64 deadline) {
    QByteArray assembled;
    for (;;) {
        if (!fill(2, deadline))
            return false;
        const quint8 opcode = quint8(m_buffer.at(0)) & 0x0F;
        const bool fin = (quint8(m_buffer.at(0)) & 0x80) != 0;
        const bool masked = (quint8(m_buffer.at(1)) & 0x80) != 0;
        quint64 length = quint8(m_buffer.at(1)) & 0x7F;
        qsizetype head = 2;
        if (length >= 126) {
            const int bytes = length == 126 ? 2 : 8;
            if (!fill(head + bytes, deadline))
                return false;
            length = 0;
            // Highest byte first: 01 2C becomes 1 * 256 + 44 = 300.
            for (int i = 0; i < bytes; ++i)
                length = (length << 8) | quint8(m_buffer.at(head + i));
            head += bytes;
        }
        // Checked before the length is converted to a signed size and waited for, since eight
        // bytes can state far more than could be buffered.
        if (length > quint64(kMaxMessage))
            return false;
        const qsizetype maskAt = head;
        if (masked)
            head += 4;
        if (!fill(head + qsizetype(length), deadline))
            return false;
        QByteArray payload = m_buffer.mid(head, qsizetype(length));
        if (masked) {
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload.at(i) ^ m_buffer.at(maskAt + i % 4));
        }
        m_buffer.remove(0, head + qsizetype(length));
        // A ping is answered with its own payload. The loop then goes on with the fragments
        // gathered so far, because a ping may come between two of them.
        if (opcode == 0x9) {
            if (!sendFrame(0xA, payload))
                return false;
            continue;
        }
        if (opcode == 0x8)
            return false;
        if (opcode == 0x1 || opcode == 0x2 || opcode == 0x0)
            assembled += payload;
        // The earlier check limits one frame; this one limits the sum of the fragments.
        if (assembled.size() > kMaxMessage)
            return false;
        // A pong has the final bit set too, but it must not end a message that is still being
        // assembled.
        if (fin && opcode != 0xA) {
            *message = assembled;
            return true;
        }
    }
}

// True means that a message was read, not that it was the awaited one, so callers search their
// queue again. Notifications, which have a method but no id, are dropped.
bool OwnerSession::pump(qint64 deadline) {
    QByteArray message;
    if (m_fd < 0 || !readMessage(&message, deadline))
        return false;
    const QJsonObject object = QJsonDocument::fromJson(message).object();
    if (object.contains(QStringLiteral("method"))) {
        if (object.contains(QStringLiteral("id")))
            m_requests.append(object);
    } else if (object.contains(QStringLiteral("id"))) {
        m_answers.append(object);
    }
    return true;
}

// Answers are matched by id, so they may come in any order. An error answer, a result that is not
// an object, a lost connection and a timeout all give nullopt.
std::optional<QJsonObject> OwnerSession::call(const QString& method, const QJsonObject& params,
                                              int timeoutMs) {
    const qint64 id = m_next++;
    const QJsonObject request{
        {QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    if (m_fd < 0 || !sendFrame(0x1, QJsonDocument(request).toJson(QJsonDocument::Compact)))
        return std::nullopt;
    const qint64 deadline = nowMs() + timeoutMs;
    for (;;) {
        for (qsizetype i = 0; i < m_answers.size(); ++i) {
            if (m_answers.at(i).value(QStringLiteral("id")).toInteger(-1) != id)
                continue;
            const QJsonObject answer = m_answers.takeAt(i);
            if (!answer.value(QStringLiteral("result")).isObject())
                return std::nullopt;
            return answer.value(QStringLiteral("result")).toObject();
        }
        if (!pump(deadline))
            return std::nullopt;
    }
}

QString OwnerSession::startThread(const QString& cwd) {
    const std::optional<QJsonObject> started = call(
        QStringLiteral("thread/start"), {{QStringLiteral("cwd"), cwd},
                                         {QStringLiteral("approvalPolicy"), QStringLiteral("untrusted")},
                                         {QStringLiteral("sandbox"), QStringLiteral("workspace-write")}});
    return started
               ? started->value(QStringLiteral("thread")).toObject().value(QStringLiteral("id")).toString()
               : QString();
}

// Returns the turn's id as soon as the owner accepts the turn, without waiting for it to finish;
// the id is empty on failure. Plan mode is what lets the model ask a question that the turn waits
// on.
QString OwnerSession::startTurn(const QString& threadId, const QString& text, bool planMode) {
    QJsonObject params{
        {QStringLiteral("threadId"), threadId},
        {QStringLiteral("input"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                         {QStringLiteral("text"), text},
                                                         {QStringLiteral("text_elements"), QJsonArray()}}}}};
    if (planMode)
        params.insert(
            QStringLiteral("collaborationMode"),
            QJsonObject{{QStringLiteral("mode"), QStringLiteral("plan")},
                        {QStringLiteral("settings"),
                         QJsonObject{{QStringLiteral("model"), QStringLiteral("gpt-6.2-sol")},
                                     {QStringLiteral("reasoning_effort"), QJsonValue::Null},
                                     {QStringLiteral("developer_instructions"), QJsonValue::Null}}}});
    const std::optional<QJsonObject> started = call(QStringLiteral("turn/start"), params);
    return started ? started->value(QStringLiteral("turn")).toObject().value(QStringLiteral("id")).toString()
                   : QString();
}

// Takes the oldest queued request of this method and leaves others for later calls. The queue is
// searched before reading, since the request may have arrived during an earlier call(). An empty
// object means none came in time.
QJsonObject OwnerSession::takeRequest(const QString& method, int timeoutMs) {
    const qint64 deadline = nowMs() + timeoutMs;
    for (;;) {
        for (qsizetype i = 0; i < m_requests.size(); ++i) {
            if (m_requests.at(i).value(QStringLiteral("method")).toString() == method)
                return m_requests.takeAt(i);
        }
        if (!pump(deadline))
            return {};
    }
}

// The id must be the one from the taken request, passed back unchanged as a JSON value so that its
// type is kept. True means only that the frame was sent.
bool OwnerSession::respond(const QJsonValue& id, const QJsonObject& result) {
    const QJsonObject answer{{QStringLiteral("id"), id}, {QStringLiteral("result"), result}};
    return m_fd >= 0 && sendFrame(0x1, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

} // namespace codexfixture
