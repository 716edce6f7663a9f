#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace codexfixture {

// A client of a Codex owner (the WebSocket at the control socket under a CODEX_HOME) that starts turns itself, as
// the user's own Codex session does: Codex asks this client, and only it, to approve a command or answer a
// blocking question, and it answers. Blocking calls, each bounded in time.
class OwnerSession {
public:
    // Connects and initializes; connected() tells whether that worked.
    explicit OwnerSession(const QString& codexHome);
    ~OwnerSession();
    OwnerSession(const OwnerSession&) = delete;
    OwnerSession& operator=(const OwnerSession&) = delete;

    bool connected() const { return m_fd >= 0; }
    // The call's result; none when it failed, the connection broke, or no answer came in time.
    std::optional<QJsonObject> call(const QString& method, const QJsonObject& params, int timeoutMs = 30000);
    // A new thread in cwd whose commands Codex asks to approve; its id, empty on failure.
    QString startThread(const QString& cwd);
    // Starts a turn with text, in plan mode when asked (only there may the model ask a blocking question); the
    // turn's id, empty on failure.
    QString startTurn(const QString& threadId, const QString& text, bool planMode = false);
    // The server's first request of that method not yet taken (one that came meanwhile counts); an empty object
    // when none came in time.
    QJsonObject takeRequest(const QString& method, int timeoutMs = 60000);
    bool respond(const QJsonValue& id, const QJsonObject& result);

private:
    bool handshake();
    bool sendFrame(quint8 opcode, const QByteArray& payload);
    // The next text message; false when the connection broke or the deadline (monotonic ms) passed.
    bool readMessage(QByteArray* message, qint64 deadline);
    bool fill(qsizetype bytes, qint64 deadline);
    // Reads one message and files it: an answer by id, a request of the server's, a notification (dropped).
    bool pump(qint64 deadline);

    int m_fd = -1;
    QByteArray m_buffer;
    qint64 m_next = 1;
    QList<QJsonObject> m_answers;
    QList<QJsonObject> m_requests;
};

} // namespace codexfixture
