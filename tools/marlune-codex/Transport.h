#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <sys/types.h>

// Why a call to Codex failed, in the words of the failure record.
struct BridgeFailure {
    QString stage;  // the method that failed, or "initialize", "request", "project/path", …
    QString reason; // "rejected", "timeout", "closed", "invalid_response", "unavailable"
    bool hasCode = false;
    qint64 code = 0;
    QString message; // diagnostic only (standard error)
    QJsonValue data;
    bool incompatible = false; // initialize: a Codex whose protocol version this bridge does not speak
    bool runOut = false;       // a timeout: the whole run's deadline passed, not only the call's own
};

[[noreturn]] void fail(const QString& stage, const QString& reason, const QString& message = {});

// Milliseconds on the monotonic clock.
qint64 monotonicMs();

// The whole run's deadline; every wait is bounded by it and by its own limit.
void setRunDeadline(qint64 msFromNow);
qint64 runDeadline();

// Ignores SIGPIPE and passes SIGTERM, SIGINT and SIGHUP on to the bridge's children (the app-server, git),
// which are reaped before the bridge exits; an app-server still in its start-up is left to end on its own (its
// input closes with the bridge). git stays in the bridge's process group, so a SIGKILL to that group (the
// runner's last resort) ends it too; the app-server has a group of its own, which nothing sent to the
// bridge's group reaches, and ends when its input closes with the bridge.
void installSignalHandlers();

struct CommandResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    QByteArray output;
};
// Runs a short helper command (git) with a bounded output and time; no shell.
CommandResult runCommand(const QStringList& argv, const QString& workingDir, int timeoutMs, qint64 outputCap);

// One JSON-RPC message in each direction: a line on a pipe, or a WebSocket text frame on the owner's socket.
class Transport {
public:
    virtual ~Transport() = default;
    virtual bool send(const QByteArray& message) = 0;
    enum class Read { Message, Timeout, Closed, TooLarge, Broken };
    virtual Read receive(QByteArray* message, qint64 deadline) = 0;
    virtual void close() = 0;
    // The app-server's pid for a private one; 0 for the owner's socket.
    virtual pid_t pid() const { return 0; }
};

std::unique_ptr<Transport> startStdioServer(const QString& codexPath);
// The private app-server's working folder: an empty one of the bridge's own (empty when the cache folder is not
// usable: the bridge's working folder then). Codex resolves a thread's relative cwd against it.
QString privateServerFolder();
// Whether an app-server an earlier run let go while it filled the state database of this CODEX_HOME still runs
// (*pid: its pid). A record of one that ended is removed.
bool fillRunning(pid_t* pid);
// Whether the process has a rollout file open (Codex reads every rollout while it fills its state database).
bool readsRollouts(pid_t pid);
// Null when there is no owner socket, it belongs to another user, or the WebSocket handshake fails. *listening
// (optional): something of this user's accepted the connection, whatever came of the handshake.
std::unique_ptr<Transport> connectOwner(const QString& socketPath, bool* listening = nullptr);

struct RpcReply {
    bool ok = false;
    QJsonObject result;
    BridgeFailure failure;
    bool timedOutAlone = false; // callMany: this call passed its own bound while the connection went on
};

class RpcClient {
public:
    explicit RpcClient(std::unique_ptr<Transport> transport, bool live);
    ~RpcClient();

    bool isLive() const { return m_live; }
    QString codexHomeReported() const { return m_codexHome; }
    QString serverVersion() const { return m_version; }
    pid_t serverPid() const { return m_transport ? m_transport->pid() : 0; }

    // initialize with the experimental API; refuses a server whose version has an unknown shape.
    void initialize();
    RpcReply call(const QString& method, const QJsonObject& params, int timeoutMs = -1);
    // Like call, but a plain answer is handed back as the bytes that came, unparsed (*raw), so a caller that
    // has seen the same bytes before can skip parsing them; parseRaw turns them into the reply when it needs
    // one. When the answer had another shape it is parsed as usual and *raw stays empty. meanwhile (optional)
    // runs after the request is written, while the app-server works on it.
    RpcReply callRaw(const QString& method, const QJsonObject& params, QByteArray* raw,
                     const std::function<void()>& meanwhile = {}, int timeoutMs = -1);
    // callRaw in two steps, so that more requests can be in flight before the first answer is awaited: the id,
    // or -1 with *failure.
    qint64 sendRaw(const QString& method, const QJsonObject& params, BridgeFailure* failure);
    RpcReply awaitRaw(qint64 id, const QString& method, QByteArray* raw, int timeoutMs = -1);
    // A request given up on: its answer, should it still come, is dropped like any unsolicited one.
    void forget(qint64 id);
    static RpcReply parseRaw(const QString& method, const QByteArray& raw);
    // Throws the failure (stage = method) when the call fails.
    QJsonObject require(const QString& method, const QJsonObject& params, int timeoutMs = -1);
    // Pipelined: sends up to a window of requests ahead and collects every answer in order. perCallMs (when
    // positive) bounds each call on its own, from when it was sent: a call that passes it fails with "timeout"
    // and the others go on, so one slow answer costs one bounded wait. Any other failure to read fails every
    // call not answered yet.
    QList<RpcReply> callMany(const QString& method, const QList<QJsonObject>& params, int timeoutMs = -1,
                             int perCallMs = -1);
    // Notifications seen so far (and, until the deadline, waits for one matching the predicate).
    template <typename Pred> bool waitForNotification(Pred pred, qint64 deadline);
    const QList<QJsonObject>& notifications() const { return m_notifications; }
    void close();

private:
    bool pump(qint64 deadline, BridgeFailure* failure);
    qint64 sendRequest(const QString& method, const QJsonObject& params, BridgeFailure* failure);

    std::unique_ptr<Transport> m_transport;
    bool m_live = false;
    qint64 m_nextId = 1;
    QSet<qint64> m_inFlight; // sent, not answered, not given up on
    QHash<qint64, QJsonObject> m_answers;
    QSet<qint64> m_rawWanted;               // in flight, their answers kept as the bytes that come
    QHash<qint64, QByteArray> m_rawAnswers; // such answers, not yet taken
    QList<QJsonObject> m_notifications;
    QString m_codexHome;
    QString m_version;
    qint64 m_bytesRead = 0;
};

template <typename Pred> bool RpcClient::waitForNotification(Pred pred, qint64 deadline) {
    int seen = 0;
    for (;;) {
        for (; seen < m_notifications.size(); ++seen) {
            if (pred(m_notifications.at(seen)))
                return true;
        }
        BridgeFailure failure;
        if (!pump(deadline, &failure))
            return false;
    }
}

int defaultCallTimeoutMs();
