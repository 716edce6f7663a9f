#pragma once

#include "Transport.h"
#include "platform/FileDescriptor.h"

#include <QByteArray>

// The bridge's side of the owner's socket: a WebSocket client whose text frames carry one JSON-RPC message each.
// Its frames are masked, pings are answered, fragments are joined, and a message over maxMessage bytes is
// TooLarge. Every wait is bounded by its own deadline and the run's.
class WebSocketTransport final : public Transport {
public:
    // Takes over a connected socket (non-blocking).
    WebSocketTransport(FileDescriptor socket, qint64 maxMessage);
    ~WebSocketTransport() override;

    // The upgrade: false unless the answer is a 101 with the accept key this request asks for.
    bool handshake();
    bool send(const QByteArray& message) override;
    Read receive(QByteArray* message, qint64 deadline) override;
    // A close frame (normal closure), then the socket is closed.
    void close() override;

private:
    bool sendFrame(quint8 opcode, const QByteArray& payload);
    // Reads until the buffer holds bytes.
    bool need(qint64 bytes, qint64 deadline, Read* failure);
    Read readFrame(quint8* opcode, bool* fin, QByteArray* payload, qint64 deadline);

    FileDescriptor m_fd;
    qint64 m_maxMessage;
    QByteArray m_buffer;
};
