#pragma once

#include "codex/CodexJson.h"
#include "platform/PoolJob.h"
#include "relay/RelayError.h"
#include "relay/RelayRecords.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class Defaults;
class LoopTimer;
class SecretStore;

namespace relay_detail {
// An answer is measured before it is parsed: JSON nested deeper than kMaxDepth, or with more than kMaxElements
// values, is refused unparsed (a few megabytes of "[[],[],…]" take seconds and hundreds of megabytes to parse).
constexpr int kMaxDepth = 32;
constexpr qsizetype kMaxElements = 250'000;
RelayResult<QJsonValue> parseAnswer(const QByteArray& bytes);
RelayFailure decodingFailure(const CodexError& error);
template <typename T> struct Decode {
    static CodexResult<T> from(const QJsonValue& value) { return T::fromJson(value); }
};
template <typename T> struct Decode<QList<T>> {
    static CodexResult<QList<T>> from(const QJsonValue& value) {
        if (!value.isArray())
            return CodexError::decoding(QStringLiteral("answer: expected an array"));
        QList<T> out;
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            CodexResult<T> item = T::fromJson(array.at(i), QStringLiteral("answer[%1]").arg(i));
            if (!item)
                return item.error();
            out.append(std::move(item).value());
        }
        return out;
    }
};
// A 200 body decoded as T (T::fromJson, or a JSON array of T for QList<T>). Pure: runs on any thread.
template <typename T> RelayResult<T> decodeAnswer(const QByteArray& bytes) {
    RelayResult<QJsonValue> json = parseAnswer(bytes);
    if (!json)
        return json.error();
    CodexResult<T> decoded = Decode<T>::from(*json);
    if (!decoded)
        return decodingFailure(decoded.error());
    return std::move(decoded).value();
}
// Outside the coroutine: GCC 12 destroys a lambda's captures twice inside a co_await expression.
template <typename T> PoolJob<RelayResult<T>> startDecode(QThreadPool* pool, QByteArray bytes) {
    return PoolJob<RelayResult<T>>(*pool, [bytes = std::move(bytes)] { return decodeAnswer<T>(bytes); });
}
} // namespace relay_detail

// The one connection to the relay service of the user's account: the stored session (read from the
// keychain once, at creation), the account and devices refreshed every 8 s while a session exists, the
// authenticated JSON request every relay caller goes through, and the logout. Main thread only.
//
// The session's token is sent only as the bearer of a request to the session's own endpoint; it is never
// logged, stored in the defaults or shown.
class RelayClient : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY sessionChanged)
    Q_PROPERTY(QString endpoint READ endpoint CONSTANT)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(double clock READ clock NOTIFY clockChanged)
public:
    using OK = RelayOK;

    static constexpr const char* kKeychainService = "app.marlune.relay";
    static constexpr const char* kKeychainKey = "session";
    static constexpr int kRefreshIntervalMs = 8'000;
    // Every request ends within this, however slowly its answer comes.
    static constexpr std::chrono::milliseconds kDeadline{45'000};
    // Larger answers are cut off with an error (an account's ledger and orders fit easily).
    static constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;
    // A keychain item larger than this is not a session.
    static constexpr qint64 kMaxStoredSessionBytes = 64 * 1024;

    // How requests reach the service.
    struct Transport {
        // What HTTPS trusts; none: the system's, made at the first HTTPS request (plain HTTP to the loopback
        // endpoint never sets up TLS at all).
        std::optional<QSslConfiguration> tls;
        std::chrono::milliseconds deadline = kDeadline;
    };

    // Reads the endpoint and starts reading the stored session. timer: the refresh loop's wait, a system
    // timer when null; transport: what HTTPS trusts and the requests' deadline (tests set their own).
    RelayClient(Defaults& defaults, SecretStore& secrets, std::unique_ptr<LoopTimer> timer,
                Transport transport, QObject* parent = nullptr);
    RelayClient(Defaults& defaults, SecretStore& secrets, std::unique_ptr<LoopTimer> timer = nullptr,
                QObject* parent = nullptr);
    ~RelayClient() override;

    static RelayClient& shared();

    // The endpoint rule: HTTPS to any host, plain HTTP only to 127.0.0.1, localhost or ::1; a port in
    // 1…65535; no user, password, query or fragment. Checked on the text as written.
    static RelayResult<QUrl> serviceURL(const QString& endpoint);
    // The endpoint's URL with the path appended after exactly one "/".
    static QUrl join(const QUrl& base, const QString& path);
    // An id from the service or the keychain as one percent-encoded path segment; nothing for "", "." and
    // "..", which a path would read as no segment or as a step up.
    static std::optional<QString> pathSegment(const QString& id);

    // One JSON request to the relay service. path is relative to the endpoint (no leading "/"; ids in it
    // come from pathSegment); body is sent as a JSON object when given. An authenticated call carries the
    // current session's bearer token and refuses a missing, foreign or expired login before sending and a
    // changed one after the answer; credential (a login other than the current one) is allowed only on
    // POST "v1/auth/logout". A 200 answer is decoded as T (a record with fromJson, or a QList of one) off
    // the main thread; any other status is RelayError::http with the service's "error" text. Every request
    // ends within the transport's deadline, and an answer over kMaxAnswerBytes is cut off with its
    // connection.
    template <typename T>
    QCoro::Task<RelayResult<T>> request(QString method, QString path, std::optional<QJsonObject> body,
                                        bool authenticated, std::optional<RelaySession> credential) {
        RelayResult<QByteArray> answer = co_await send(std::move(method), std::move(path), std::move(body),
                                                       authenticated, std::move(credential));
        if (!answer)
            co_return answer.error();
        PoolJob<RelayResult<T>> decoding =
            relay_detail::startDecode<T>(&m_decoder, std::move(answer).value());
        co_return co_await decoding;
    }

    // The refresh loop: a tick at once, then every 8 s while a session exists. Without one the loop waits for
    // a session, with no timer running, and ticks at once when one comes.
    void start();
    // Ends the loop; a refresh in flight then publishes nothing.
    void stop();
    bool running() const { return m_loop.has_value(); }
    // The account, then the devices. Fails with the request's failure when this refresh was still the
    // latest (account and devices then cleared); a refresh overtaken meanwhile succeeds silently.
    QCoro::Task<RelayResult<void>> refresh();
    // Logs out at the service with the current session, else credential, else the stored one, and then
    // locally, but only when the service confirms with "ok": true. No session: nothing is sent.
    QCoro::Task<RelayResult<void>> logout(std::optional<RelaySession> credential);

    const std::optional<RelaySession>& session() const { return m_session; }
    bool hasSession() const { return m_session.has_value(); }
    const QString& endpoint() const { return m_endpoint; }
    const QList<RelayDevice>& devices() const { return m_devices; }
    const std::optional<RelayAccount>& account() const { return m_account; }
    const std::optional<QString>& error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    // Set by every tick of the refresh loop (Unix seconds).
    double clock() const { return m_clock; }
    // The shown error, already rendered; the desktop publisher reports its failures here.
    void setError(std::optional<QString> error);

signals:
    void sessionChanged();
    void devicesChanged();
    void errorChanged();
    void clockChanged();

private:
    QCoro::Task<RelayResult<QByteArray>> send(QString method, QString path, std::optional<QJsonObject> body,
                                              bool authenticated, std::optional<RelaySession> credential);
    // The login checks before an authenticated call is sent: the login to use, or why there is none.
    RelayResult<RelaySession> loginFor(const QString& method, const QString& path, const QString& endpoint,
                                       const std::optional<RelaySession>& credential);
    QCoro::Task<void> loadStoredLogin();
    QCoro::Task<RelayResult<std::optional<RelaySession>>> storedLogin();
    void clearLocalLogin(bool removeStored);
    QCoro::Task<void> removeStoredLogin();
    QCoro::Task<void> runTick(quint64 loop);
    void setSession(std::optional<RelaySession> session);
    void setAccount(std::optional<RelayAccount> account);
    void setDevices(QList<RelayDevice> devices);

    Defaults& m_defaults;
    SecretStore& m_secrets;
    std::unique_ptr<LoopTimer> m_timer;
    // The TLS settings of HTTPS requests: what the transport gave, else the system's on first use.
    const QSslConfiguration& tls();

    std::optional<QSslConfiguration> m_tls;
    std::chrono::milliseconds m_deadline;
    QThreadPool m_decoder; // parses and decodes answers, one at a time

    std::optional<RelaySession> m_session;
    QString m_endpoint;
    QList<RelayDevice> m_devices;
    std::optional<RelayAccount> m_account;
    std::optional<QString> m_error;
    double m_clock = 0;

    quint64 m_refreshRevision = 0;
    quint64 m_credentialRevision = 0;
    // The running loop's number; none while stopped.
    std::optional<quint64> m_loop;
    quint64 m_nextLoop = 0;
    // The loop waits for a session.
    bool m_waitingForSession = false;
};
