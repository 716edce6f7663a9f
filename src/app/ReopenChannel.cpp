/*
 * Decides which process runs the app and passes a later start's request to the one already
 * running. claim() tries the lock first: the winner goes on to listen(), a loser to handOver(),
 * which blocks without an event loop. In the winner, accept() filters connections and receive()
 * checks the message, answers and emits reopenRequested(). The lock is a member, so it stays held
 * as long as this object lives, and both ends must agree on message() and kAnswer byte for byte.
 */
#include "app/ReopenChannel.h"

#include "platform/LocalPeer.h"
#include "platform/Log.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QVariant>

namespace {
const QByteArray kAnswer = QByteArrayLiteral("OK\n");
}

ReopenChannel::ReopenChannel(QString folder, QObject* parent) : QObject(parent), m_folder(std::move(folder)) {
}

// This body runs before m_lock is destroyed, so the socket is closed while the lock still keeps
// other starts out.
ReopenChannel::~ReopenChannel() {
    if (m_server)
        m_server->close(); // removes the socket file
}

QByteArray ReopenChannel::message() {
    return QByteArrayLiteral("MARLUNE-REOPEN 1\n");
}

QString ReopenChannel::socketPath() const {
    return m_folder + QStringLiteral("/marlune.socket");
}

ReopenChannel::Role ReopenChannel::claim(int handoverTimeoutMs) {
    // A folder given to the constructor is used as it is; only the empty default is resolved here,
    // and the result is kept so that socketPath() answers correctly afterwards.
    if (m_folder.isEmpty()) {
        const RuntimeFolder runtime = privateRuntimeFolder();
        if (!runtime.ok()) {
            m_error = runtime.error;
            return Role::Unavailable;
        }
        m_folder = runtime.path;
    }
    m_lock = std::make_unique<QLockFile>(m_folder + QStringLiteral("/marlune.lock"));
    m_lock->setStaleLockTime(0); // only a lock whose process is gone is stale
    // A timeout of 0 tries once without waiting: when the lock is taken, the time is better spent
    // in handOver().
    if (m_lock->tryLock(0))
        return listen() ? Role::Primary : Role::Unavailable;
    // LockFailedError means another process holds the lock. Other errors say nothing about a
    // running instance, so no handover is tried for them.
    if (m_lock->error() != QLockFile::LockFailedError) {
        m_error = QStringLiteral("cannot use the lock in %1").arg(m_folder);
        return Role::Unavailable;
    }
    m_lock.reset();
    return handOver(handoverTimeoutMs) ? Role::HandedOver : Role::Unreachable;
}

bool ReopenChannel::listen() {
    // The lock is ours, so a socket file left behind belongs to an instance that is gone.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    // Options apply to the socket as it is created, so they must be set before listen().
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(kMaxConnections);
    if (!m_server->listen(socketPath())) {
        // The error text has to be read before the server is deleted.
        m_error = QStringLiteral("cannot listen on %1: %2").arg(socketPath(), m_server->errorString());
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &ReopenChannel::accept);
    return true;
}

void ReopenChannel::accept() {
    // One newConnection signal may find several connections waiting, so the queue is drained.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        const std::optional<uint> peer = localPeerUid(socket->socketDescriptor());
        // A peer whose user cannot be determined is refused like a foreign one. With four sockets
        // open, a fifth is refused too.
        if (m_open >= kMaxConnections || !peer || *peer != currentUid()) {
            qCWarning(lcApp) << "Reopen request refused";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        // Counting down on destruction covers timeout, refusal and normal disconnection alike,
        // once for each accepted socket.
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        // The timer is the socket's child, so it goes with it and cannot fire on a deleted socket.
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        timer->start(kReadTimeoutMs);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { receive(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes that arrived before readyRead was connected might bring no further signal, so they
        // are handled now.
        if (socket->bytesAvailable() > 0)
            receive(socket);
    }
}

void ReopenChannel::receive(QLocalSocket* socket) {
    const QByteArray expected = message();
    // Once answered, later bytes are drained and ignored, so one connection emits
    // reopenRequested() at most once.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    if (socket->bytesAvailable() < expected.size())
        return;
    // Asking for one byte more than the 17 expected makes a longer message already in the buffer
    // compare unequal. A shorter one has returned above to wait for more or for the timeout.
    const QByteArray received = socket->read(expected.size() + 1);
    if (received != expected) {
        qCWarning(lcApp) << "Reopen request refused: unexpected message";
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setProperty("answered", true);
    qCInfo(lcApp) << "Reopen requested by a later start";
    socket->write(kAnswer);
    // Qt closes the connection only after pending data is written, so the answer still goes out.
    socket->disconnectFromServer();
    emit reopenRequested();
}

bool ReopenChannel::handOver(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // The running instance may hold the lock a moment before it listens; keep trying until the deadline.
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        // The minimum of 1 ms keeps the wait positive; Qt takes a negative one as no limit.
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            socket.write(message());
            socket.flush();
            // The answer may come in pieces: after "O", the next read asks for the remaining two
            // bytes only.
            QByteArray answer;
            while (answer.size() < kAnswer.size() && !deadline.hasExpired() &&
                   (socket.bytesAvailable() > 0 ||
                    socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))))
                answer += socket.read(kAnswer.size() - answer.size());
            if (answer == kAnswer)
                return true;
            // Once connected, a missing or wrong answer is final; only failed connections are
            // retried.
            m_error = QStringLiteral("Marlune is already running but did not take the request");
            return false;
        }
        // Tested after the attempt, so even a timeout of 0 tries to connect once.
        if (deadline.hasExpired())
            break;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("Marlune is already running but cannot be reached");
    return false;
}
