/*
 * Talks to the relay service over HTTP and keeps the login, account, devices and error text in
 * memory. The constructor starts loading the stored login; setSession() announces it and wakes a
 * loop that start() left waiting. A running loop alternates refresh() with a timer interval.
 * send() takes its token from loginFor() and drops an answer if the endpoint or login changed
 * while it was out. Coroutines that touch members after a suspension first check that the client
 * still exists, and counters for credentials, refreshes and loops tell stale work from current.
 */
#include "relay/RelayClient.h"

#include "l10n/Localization.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/HttpExchange.h"
#include "platform/Log.h"
#include "platform/LoopTimer.h"
#include "platform/PoolJob.h"
#include "platform/SecretStore.h"
#include "relay/RelaySettings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QPointer>

#include <cmath>

namespace {

RelayError unreadableLogin() {
    return RelayError::rejected(
        tx("本机已保存的登录暂不可读，请重新登录以完成系统确认；原凭据与连接已保留。").displayString());
}

// The current Unix time in whole seconds, truncated.
qint64 unixSecondsNow() {
    const double now = Clock::shared().now();
    // Converting a double outside qint64's range is undefined, so a non-finite value or one of
    // 9.0e18 and beyond becomes 0; qint64 ends near 9.22e18.
    return std::isfinite(now) && std::abs(now) < 9.0e18 ? qint64(std::trunc(now)) : 0;
}

std::optional<QString> tokenOf(const std::optional<RelaySession>& session) {
    return session ? std::optional<QString>(session->token) : std::nullopt;
}

// A bearer token is printable ASCII without spaces; anything else could break the header apart.
bool isSendableToken(const QString& token) {
    // An empty token is refused too, as the loop below would let it through. The accepted range
    // 0x21 to 0x7e also means that toLatin1() in send() loses nothing.
    if (token.isEmpty())
        return false;
    for (QChar c : token) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

// The raw authority of "scheme://authority…" split into host and port; false when it has none.
bool splitAuthority(const QString& endpoint, QString* scheme, QString* host, std::optional<QString>* port,
                    bool* userInfo) {
    const qsizetype schemeEnd = endpoint.indexOf(QLatin1String("://"));
    if (schemeEnd <= 0)
        return false;
    *scheme = endpoint.left(schemeEnd);
    const qsizetype start = schemeEnd + 3;
    qsizetype end = endpoint.size();
    for (QChar delimiter : {QChar('/'), QChar('?'), QChar('#')}) {
        const qsizetype at = endpoint.indexOf(delimiter, start);
        if (at >= 0 && at < end)
            end = at;
    }
    QString authority = endpoint.mid(start, end - start);
    *userInfo = authority.contains(QLatin1Char('@'));
    authority = authority.section(QLatin1Char('@'), -1);
    QString rest;
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        *host = authority.mid(1, close - 1);
        rest = authority.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
    } else {
        const qsizetype colon = authority.indexOf(QLatin1Char(':'));
        *host = colon < 0 ? authority : authority.left(colon);
        rest = colon < 0 ? QString() : authority.mid(colon);
    }
    // Without a colon the port stays unset. A bare trailing colon sets it to an empty text, which
    // isValidPortText() then refuses.
    if (!rest.isEmpty())
        *port = rest.mid(1);
    return true;
}

bool isValidPortText(const QString& port) {
    // Five digits are enough for 65535, and the bound keeps toInt() below from overflowing.
    if (port.isEmpty() || port.size() > 5)
        return false;
    for (QChar c : port) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    const int value = port.toInt();
    return value >= 1 && value <= 65535;
}

// The service's {"error": text} body, read off the main thread like every answer; nothing when it has none.
PoolJob<std::optional<QString>> startRejection(QThreadPool* pool, QByteArray body) {
    // The body is moved into the job, which therefore reads nothing of the client while it runs on
    // the pool thread. Unreadable JSON, a non-object or a non-string "error" all give nothing, and
    // send() then uses its own text.
    return PoolJob<std::optional<QString>>(*pool, [body = std::move(body)]() -> std::optional<QString> {
        const RelayResult<QJsonValue> json = relay_detail::parseAnswer(body);
        const QJsonValue error =
            json && json->isObject() ? json->toObject().value(QLatin1String("error")) : QJsonValue();
        return error.isString() ? std::optional<QString>(error.toString()) : std::nullopt;
    });
}

// Carries the detail over and maps the four kinds one to one; a value outside them falls through
// to Transport.
RelayFailure failureOf(const HttpExchange::Failure& failure) {
    switch (failure.kind) {
    case HttpExchange::Failure::Kind::Transport:
        return RelayFailure::platform(RelayFailure::Kind::Transport, failure.detail);
    case HttpExchange::Failure::Kind::NotHttp:
        return RelayFailure::platform(RelayFailure::Kind::NotHttp, failure.detail);
    case HttpExchange::Failure::Kind::TooLarge:
        return RelayFailure::platform(RelayFailure::Kind::TooLarge, failure.detail);
    case HttpExchange::Failure::Kind::TimedOut:
        return RelayFailure::platform(RelayFailure::Kind::TimedOut, failure.detail);
    }
    return RelayFailure::platform(RelayFailure::Kind::Transport, failure.detail);
}

} // namespace

namespace relay_detail {

namespace {

// The depth and value count of a JSON text, read without parsing it; false as soon as either limit is passed.
// Values are counted by their separators and openings: a text with more values than that has more commas.
bool withinShape(const QByteArray& bytes) {
    // The count starts at 1 for the outermost value and grows with openings and commas: "[1,2]"
    // gives 1 + 1 + 1 = 3, the array and its two numbers. Unbalanced brackets are not refused here
    // but left to the parse that follows.
    int depth = 0;
    qsizetype elements = 1;
    bool inString = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (inString) {
            // Skips the escaped character, so that \" does not end the string and brackets or
            // commas after it are not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > kMaxDepth)
                return false;
            ++elements;
            break;
        case ']':
        case '}':
            --depth;
            break;
        case ',':
            ++elements;
            break;
        default:
            continue;
        }
        if (elements > kMaxElements)
            return false;
    }
    return true;
}

} // namespace

RelayResult<QJsonValue> parseAnswer(const QByteArray& bytes) {
    // The limits are checked before parsing, so a text that exceeds them is not built into a JSON
    // tree first.
    if (!withinShape(bytes))
        return decodingFailure(
            CodexError::decoding(QStringLiteral("answer: nested deeper than %1 or more than %2 values")
                                     .arg(kMaxDepth)
                                     .arg(kMaxElements)));
    CodexResult<QJsonValue> json = parseJsonDocument(bytes, QStringLiteral("answer"));
    if (!json)
        return decodingFailure(json.error());
    return *json;
}

RelayFailure decodingFailure(const CodexError& error) {
    return RelayFailure::platform(RelayFailure::Kind::Decoding, error.description);
}

} // namespace relay_detail

// A null timer is replaced by one from LoopTimer::create(). The stored login may arrive after
// construction, so the session can be empty at first and sessionChanged tells when it comes. The
// decoder pool has a single thread, so its jobs run one at a time. A timeout without a current
// loop does nothing.
RelayClient::RelayClient(Defaults& defaults, SecretStore& secrets, std::unique_ptr<LoopTimer> timer,
                         Transport transport, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_secrets(secrets),
      m_timer(timer ? std::move(timer) : LoopTimer::create()), m_tls(std::move(transport.tls)),
      m_deadline(transport.deadline), m_endpoint(Setting::relayEndpoint.value(defaults)),
      m_clock(Clock::shared().now()) {
    m_decoder.setMaxThreadCount(1);
    connect(m_timer.get(), &LoopTimer::timeout, this, [this] {
        if (m_loop)
            runTick(*m_loop);
    });
    loadStoredLogin();
}

RelayClient::RelayClient(Defaults& defaults, SecretStore& secrets, std::unique_ptr<LoopTimer> timer,
                         QObject* parent)
    : RelayClient(defaults, secrets, std::move(timer), Transport{}, parent) {
}

RelayClient::~RelayClient() = default;

RelayClient& RelayClient::shared() {
    // The application object is the parent and destroys the client with itself, so the first call
    // belongs after the application has been created.
    static RelayClient* instance = new RelayClient(Defaults::standard(), SecretStore::shared(), nullptr, {},
                                                   QCoreApplication::instance());
    return *instance;
}

const QSslConfiguration& RelayClient::tls() {
    // Made on first use: the system's configuration loads the TLS backend and every trusted certificate.
    if (!m_tls)
        m_tls = QSslConfiguration::defaultConfiguration();
    return *m_tls;
}

RelayResult<QUrl> RelayClient::serviceURL(const QString& endpoint) {
    // QUrl lowercases the scheme and host and rewrites addresses ("127.1", "[0::1]"), so the scheme, host and
    // port are judged on the text as written; QUrl only says whether it parses at all.
    const QUrl url(endpoint, QUrl::StrictMode);
    if (endpoint.isEmpty() || !url.isValid() || url.host().isEmpty())
        return RelayError::invalidURL();
    QString scheme;
    QString host;
    std::optional<QString> port;
    bool userInfo = false;
    if (!splitAuthority(endpoint, &scheme, &host, &port, &userInfo) || host.isEmpty())
        return RelayError::invalidURL();
    if (port && !isValidPortText(*port))
        return RelayError::invalidURL();
    if (userInfo || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return RelayError::invalidURL();
    if (scheme == QLatin1String("https"))
        return url;
    if (scheme == QLatin1String("http") &&
        (host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
         host == QLatin1String("::1")))
        return url;
    return RelayError::invalidURL();
}

// Exactly one slash joins the two parts: "/api/" and "/v1/account" give "/api/v1/account", and an
// empty base path gives "/v1/account". The base path is taken in encoded form so that its escapes
// survive being set again.
QUrl RelayClient::join(const QUrl& base, const QString& path) {
    QString head = base.path(QUrl::FullyEncoded);
    while (head.endsWith(QLatin1Char('/')))
        head.chop(1);
    QString tail = path;
    while (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    QUrl url = base;
    url.setPath(head + QLatin1Char('/') + tail, QUrl::TolerantMode);
    return url;
}

std::optional<QString> RelayClient::pathSegment(const QString& id) {
    // Percent-encoding turns "a/b" into "a%2Fb" but leaves dots alone, so "." and ".." must be
    // refused here or they would act as path steps.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// Decides which login may go with a request. An explicit credential is accepted for the logout
// call alone, and that call is also excused from the expiry checks, so an expired login can still
// be logged out. For other calls an expired session is cleared from memory on the way, which emits
// sessionChanged before the failure is returned.
RelayResult<RelaySession> RelayClient::loginFor(const QString& method, const QString& path,
                                                const QString& endpoint,
                                                const std::optional<RelaySession>& credential) {
    const bool logoutCall = method == QLatin1String("POST") && path == QLatin1String("v1/auth/logout");
    if (credential && !logoutCall)
        return RelayError::login();
    const qint64 now = unixSecondsNow();
    if (!logoutCall && m_session && m_session->expires <= now) {
        clearLocalLogin(false); // the stored item stays: it may still serve a logout
        return RelayError::login();
    }
    const std::optional<RelaySession> login = credential ? credential : m_session;
    // A token goes only to the endpoint it was issued for; a login stored for another endpoint
    // counts as no login.
    if (!login || login->endpoint != endpoint)
        return RelayError::login();
    if (!logoutCall && login->expires <= now)
        return RelayError::login();
    if (!isSendableToken(login->token))
        return RelayError::login();
    return *login;
}

// Parameters are taken by value because the coroutine outlives the caller's temporaries once it
// suspends. Failures before the exchange, such as a bad endpoint or no usable login, return
// without any network traffic. Status 200 hands back the raw body, and any other status becomes an
// http error with the service's text or a general one.
QCoro::Task<RelayResult<QByteArray>> RelayClient::send(QString method, QString path,
                                                       std::optional<QJsonObject> body, bool authenticated,
                                                       std::optional<RelaySession> credential) {
    QPointer<RelayClient> self(this);
    const QString endpoint = credential ? credential->endpoint : m_endpoint;
    const RelayResult<QUrl> base = serviceURL(endpoint);
    if (!base)
        co_return base.error();
    HttpExchange::Request request;
    request.method = method.toLatin1();
    request.url = join(*base, path);
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    if (base->scheme() == QLatin1String("https"))
        request.tls = tls();
    request.deadline = m_deadline;
    request.maxBodyBytes = kMaxAnswerBytes;

    // Remembered for comparison after the exchange. Both are needed: clearLocalLogin() raises the
    // revision, while a login that arrives through setSession() alone shows only in the token.
    const std::optional<QString> rememberedToken = tokenOf(m_session);
    const QString rememberedEndpoint = m_endpoint;
    const quint64 rememberedRevision = m_credentialRevision;
    QString sentToken;
    if (authenticated) {
        const RelayResult<RelaySession> login = loginFor(method, path, endpoint, credential);
        if (!login)
            co_return login.error();
        sentToken = login->token;
        request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + sentToken.toLatin1()});
    }
    if (body)
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);

    const HttpExchange::Outcome exchanged = co_await HttpExchange::run(std::move(request));
    if (!self)
        co_return RelayError::login();
    if (!exchanged)
        co_return failureOf(exchanged.error());
    // A changed endpoint or login turns every answer into the login failure, before its status is read.
    if (m_endpoint != rememberedEndpoint)
        co_return RelayError::login();
    const bool health =
        method == QLatin1String("GET") && path == QLatin1String("health") && !authenticated && !credential;
    // The health request carries no login, so a login that changes meanwhile does not spoil its
    // answer.
    if (!health && (m_credentialRevision != rememberedRevision || tokenOf(m_session) != rememberedToken))
        co_return RelayError::login();

    const int code = exchanged->status;
    if (code == 200)
        co_return exchanged->body;
    PoolJob<std::optional<QString>> reading = startRejection(&m_decoder, exchanged->body);
    const std::optional<QString> serviceText = co_await reading;
    if (!self)
        co_return RelayError::login();
    QString message = serviceText.value_or(tx("服务不可用，请保留草稿后重试。").displayString());
    // A token the service echoes is not passed on.
    if (!sentToken.isEmpty())
        message.replace(sentToken, QStringLiteral("***"));
    // The service refused the token, so the login goes, stored item included. The token is
    // compared again because reading the rejection suspended once more and another login may have
    // arrived.
    if (authenticated && (code == 401 || code == 403) && tokenOf(m_session) == rememberedToken)
        clearLocalLogin(true);
    co_return RelayError::http(code, message);
}

QCoro::Task<void> RelayClient::loadStoredLogin() {
    QPointer<RelayClient> self(this);
    const quint64 revision = m_credentialRevision;
    const RelayResult<std::optional<RelaySession>> stored = co_await storedLogin();
    // A local logout or a 401/403 while the keychain was answering wins over what it answered.
    if (!self || m_credentialRevision != revision)
        co_return;
    if (!stored) {
        setError(stored.error().description());
        co_return;
    }
    const std::optional<RelaySession>& session = *stored;
    if (!session || session->endpoint != m_endpoint || session->expires <= unixSecondsNow())
        co_return; // none, another endpoint's or expired: dropped silently
    // The loop ticked without a session while the keychain answered: its first refresh comes with it.
    setSession(*session);
}

// An empty optional means that there is no login, an error that there may be one which cannot be
// read. The local-logout flag is tested before the secret store, so a login that was signed out
// here is not picked up again even if its item is still stored.
QCoro::Task<RelayResult<std::optional<RelaySession>>> RelayClient::storedLogin() {
    if (Setting::relayLocalLogout.value(m_defaults))
        co_return std::optional<RelaySession>();
    const SecretStore::Result read =
        co_await m_secrets.read(QString::fromLatin1(kKeychainService), QString::fromLatin1(kKeychainKey));
    switch (read.status) {
    case SecretStore::Result::Status::NotFound:
        co_return std::optional<RelaySession>();
    case SecretStore::Result::Status::Locked:
    case SecretStore::Result::Status::Failed:
        // A locked keyring is never unlocked from here: reading at start must not ask the user anything.
        qCWarning(lcApp) << "The stored relay login could not be read:" << read.errorText;
        co_return unreadableLogin();
    case SecretStore::Result::Status::Ok:
        break;
    }
    if (read.data.size() > kMaxStoredSessionBytes)
        co_return unreadableLogin();
    CodexResult<RelaySession> session = RelaySession::fromJsonBytes(read.data);
    if (!session)
        co_return unreadableLogin();
    co_return std::optional<RelaySession>(std::move(session).value());
}

// Forgets the login in memory and, if asked, in the secret store. The revision rises before
// setSession() emits, so slots and resumed requests already find their earlier work outdated. The
// deletion is not awaited: the sign-out stands whether or not it succeeds.
void RelayClient::clearLocalLogin(bool removeStored) {
    if (removeStored) {
        // The flag comes first: whatever happens to the delete, the item is not read again.
        Setting::relayLocalLogout.set(true, m_defaults);
        removeStoredLogin();
    }
    ++m_credentialRevision;
    setSession(std::nullopt);
    setDevices({});
    setAccount(std::nullopt);
}

QCoro::Task<void> RelayClient::removeStoredLogin() {
    QPointer<RelayClient> self(this);
    const SecretStore::Result removed =
        co_await m_secrets.remove(QString::fromLatin1(kKeychainService), QString::fromLatin1(kKeychainKey));
    // An item that was not there counts as deleted.
    if (!self || removed.status == SecretStore::Result::Status::Ok ||
        removed.status == SecretStore::Result::Status::NotFound)
        co_return;
    qCWarning(lcApp) << "The stored relay login could not be deleted:" << removed.errorText;
    setError(tx("已在本机退出，旧钥匙串项未能删除；下次登录将安全更新该项。").displayString());
}

// Stopping first makes a second start() harmless to the rhythm: a tick of loop 1 still awaiting
// its refresh finds loop 2 current and does not arm the timer.
void RelayClient::start() {
    stop();
    m_loop = ++m_nextLoop;
    runTick(*m_loop);
}

// Raising the refresh revision makes a refresh still under way end without publishing its results.
void RelayClient::stop() {
    m_timer->stop();
    m_loop.reset();
    m_waitingForSession = false;
    ++m_refreshRevision;
}

// The timer is armed after the refresh has finished, so a slow service delays the next tick
// instead of letting refreshes pile up. Without a session the timer is left alone.
QCoro::Task<void> RelayClient::runTick(quint64 loop) {
    QPointer<RelayClient> self(this);
    m_clock = Clock::shared().now();
    emit clockChanged();
    if (!m_session) {
        // Nothing to refresh, so nothing to wake for: setSession() ticks again.
        m_waitingForSession = m_loop == loop;
        co_return;
    }
    co_await refresh(); // a failure shows in error
    if (self && m_loop == loop)
        m_timer->start(std::chrono::milliseconds(kRefreshIntervalMs));
}

QCoro::Task<RelayResult<void>> RelayClient::refresh() {
    QPointer<RelayClient> self(this);
    const quint64 revision = ++m_refreshRevision;
    const quint64 credential = m_credentialRevision;
    const QString endpoint = m_endpoint;
    // Only the latest refresh, for the same login and endpoint, may publish or clear anything.
    auto current = [&] {
        // self is tested first, since the other terms read members of a client that may be gone.
        return self && m_refreshRevision == revision && m_credentialRevision == credential &&
               m_endpoint == endpoint;
    };
    // Callers receive the precise failure, while the error text shown is a general one. Account
    // and devices are emptied so that no outdated data stays beside the error.
    auto fail = [&](const RelayFailure& failure) {
        setAccount(std::nullopt);
        setDevices({});
        setError(tx("服务暂不可用，请保留草稿。").displayString());
        return RelayResult<void>(failure);
    };

    RelayResult<RelayAccount> account = co_await request<RelayAccount>(
        QStringLiteral("GET"), QStringLiteral("v1/account"), std::nullopt, true, std::nullopt);
    // An outdated refresh reports success and changes nothing. This also covers a 401, where
    // send() has cleared the login and raised the credential revision, so fail() does not run for
    // it.
    if (!current())
        co_return RelayResult<void>();
    if (!account)
        co_return fail(account.error());
    RelayResult<QList<RelayDevice>> devices = co_await request<QList<RelayDevice>>(
        QStringLiteral("GET"), QStringLiteral("v1/devices"), std::nullopt, true, std::nullopt);
    if (!current())
        co_return RelayResult<void>();
    if (!devices)
        co_return fail(devices.error());
    // Published only now that both answers are in, so an account is not shown with the devices of
    // an earlier refresh.
    setAccount(std::move(account).value());
    setDevices(std::move(devices).value());
    setError(std::nullopt);
    co_return RelayResult<void>();
}

// Looks for a login in the session, then the argument, then the secret store, where one dropped
// for expiry may still lie. Finding none counts as success. The local login is cleared on the
// service's confirmation; a failed exchange or an unconfirmed answer leaves it here, so the logout
// can be tried again.
QCoro::Task<RelayResult<void>> RelayClient::logout(std::optional<RelaySession> credential) {
    QPointer<RelayClient> self(this);
    std::optional<RelaySession> login = m_session ? m_session : credential;
    if (!login) {
        RelayResult<std::optional<RelaySession>> stored = co_await storedLogin();
        if (!self)
            co_return RelayError::login();
        if (!stored)
            co_return stored.error();
        login = std::move(stored).value();
    }
    if (!login)
        co_return RelayResult<void>();
    // Method and path must stay exactly these, as loginFor() recognises the logout by them and
    // otherwise refuses the credential passed along.
    const RelayResult<OK> answer = co_await request<OK>(
        QStringLiteral("POST"), QStringLiteral("v1/auth/logout"), QJsonObject(), true, login);
    if (!self)
        co_return RelayError::login();
    if (!answer)
        co_return answer.error();
    // The request core has already refused an answer for a login that changed meanwhile.
    if (answer->ok != true)
        co_return RelayError::rejected(tx("退出未确认，原连接与登录已保留。").displayString());
    clearLocalLogin(true);
    co_return RelayResult<void>();
}

void RelayClient::setSession(std::optional<RelaySession> session) {
    if (session == m_session)
        return;
    m_session = std::move(session);
    emit sessionChanged();
    // A slot of sessionChanged may have changed the session or stopped the loop, so both are
    // tested after the signal. The flag is cleared before the tick, which sets it again if it
    // finds no session.
    if (m_session && m_loop && m_waitingForSession) {
        m_waitingForSession = false;
        runTick(*m_loop);
    }
}

// Emits no signal. refresh() sets the account before the devices and the error, so slots of their
// signals already see the new one.
void RelayClient::setAccount(std::optional<RelayAccount> account) {
    m_account = std::move(account);
}

void RelayClient::setDevices(QList<RelayDevice> devices) {
    if (devices == m_devices)
        return;
    m_devices = std::move(devices);
    emit devicesChanged();
}

void RelayClient::setError(std::optional<QString> error) {
    if (error == m_error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}
