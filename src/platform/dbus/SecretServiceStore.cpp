/*
 * Reads, writes and deletes secrets by calling the Secret Service over D-Bus from coroutines.
 * Reading and removing start with a search by attributes; reading and writing each open a
 * transport session of their own, which closes itself when the operation ends. Failures travel as
 * Result values, in Found and Session as an optional failure that callers check before they use
 * anything else. The constructor registers the D-Bus types the calls marshal, so it has to run
 * before them.
 */
#include "platform/dbus/SecretServiceStore.h"

#include "platform/PoolJob.h"
#include "platform/SecretCipher.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMap>
#include <qcoro/qcorodbuspendingcall.h>

#include <memory>

// The Secret Service's Secret struct (oayays).
struct SecretServiceValue {
    QDBusObjectPath session;
    // The IV in an encrypted session; left empty in a plain one.
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
Q_DECLARE_METATYPE(SecretServiceValue)

QDBusArgument& operator<<(QDBusArgument& argument, const SecretServiceValue& secret) {
    // The order of the fields is the wire format and must match the signature and the reading
    // operator below.
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SecretServiceValue& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

namespace {

using Status = SecretStore::Result::Status;
using Attributes = QMap<QString, QString>;

const QString kBusName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
// An alias path, so a new item goes to whichever collection the user has made the default.
const QString kDefaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kLockedError = QStringLiteral("org.freedesktop.Secret.Error.IsLocked");
const QString kEncrypted = QStringLiteral("dh-ietf1024-sha256-aes128-cbc-pkcs7");
// A keyring that does not answer must not hold a flow up for long.
constexpr int kCallTimeoutMs = 10'000;

// Builds a result without data; secretOf fills data in afterwards.
SecretStore::Result outcome(Status status, QString why = {}) {
    SecretStore::Result result;
    result.status = status;
    result.errorText = std::move(why);
    return result;
}

QDBusMessage method(const QString& path, const QString& interface, const char* name) {
    return QDBusMessage::createMethodCall(kBusName, path, interface, QString::fromLatin1(name));
}

// Checking the number of arguments as well lets callers index into them without a further test.
bool answered(const QDBusMessage& reply, int arguments) {
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == arguments;
}

// Also covers a reply that is no error but has the wrong number of arguments, which carries no
// error text of its own.
QString errorOf(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage)
        return QStringLiteral("the secret service gave an answer of an unexpected shape");
    return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

// A call answered with "locked" is reported as such; anything else as a failure.
SecretStore::Result failedCall(const QDBusMessage& reply) {
    return outcome(reply.errorName() == kLockedError ? Status::Locked : Status::Failed, errorOf(reply));
}

// The message is taken by value because the coroutine's frame must own it across the suspension.
// Without an answer within the timeout, the reply is an error message and takes the callers' usual
// failure path.
QCoro::Task<QDBusMessage> call(QDBusMessage message) {
    const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message, kCallTimeoutMs);
    co_return co_await pending;
}

// Lets a prompt the service made go: it is never shown.
void dismiss(const QDBusObjectPath& prompt) {
    // The answer is not awaited: the caller reports Locked whatever becomes of the prompt.
    QDBusConnection::sessionBus().asyncCall(
        method(prompt.path(), QStringLiteral("org.freedesktop.Secret.Prompt"), "Dismiss"), kCallTimeoutMs);
}

// The service gives "/" as the path when no prompt is needed.
bool isPrompt(const QDBusObjectPath& path) {
    return !path.path().isEmpty() && path.path() != QLatin1String("/");
}

// The type is left out on purpose: a search then matches items of both kinds, and read tells them
// apart afterwards.
Attributes searchAttributes(const QString& service, const QString& key) {
    return Attributes{{QStringLiteral("server"), service}, {QStringLiteral("user"), key}};
}

// The matches of one search, split by whether their collection is locked. Both lists are empty
// when failure is set.
struct Found {
    QList<QDBusObjectPath> unlocked;
    QList<QDBusObjectPath> locked;
    std::optional<SecretStore::Result> failure;
};

// Whether the secret service runs now. Asking it anything would start it where the bus can: a keyring started so
// comes up locked, and the daemon would stay for nothing.
QCoro::Task<bool> serviceRuns() {
    // The question goes to the bus daemon itself, which answers without starting the service asked
    // about.
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    message << kBusName;
    const QDBusMessage reply = co_await call(message);
    // An error or a timeout counts as not running.
    co_return answered(reply, 1) && reply.arguments().at(0).toBool();
}

QCoro::Task<Found> search(QString service, QString key) {
    QDBusMessage message = method(kServicePath, kServiceInterface, "SearchItems");
    message << QVariant::fromValue(searchAttributes(service, key));
    const QDBusMessage reply = co_await call(message);
    Found found;
    if (!answered(reply, 2)) {
        found.failure = failedCall(reply);
        co_return found;
    }
    found.unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0));
    found.locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1));
    co_return found;
}

// Gives an empty string when the attributes cannot be read or hold no type; secretOf then returns
// the bytes undecoded.
QCoro::Task<QString> typeOf(QDBusObjectPath item) {
    QDBusMessage message = method(item.path(), QStringLiteral("org.freedesktop.DBus.Properties"), "Get");
    message << kItemInterface << QStringLiteral("Attributes");
    const QDBusMessage reply = co_await call(message);
    if (!answered(reply, 1))
        co_return QString();
    // Properties.Get wraps its value in a variant, so the attribute map is unpacked in two steps.
    const QDBusVariant value = qdbus_cast<QDBusVariant>(reply.arguments().at(0));
    co_return qdbus_cast<Attributes>(value.variant()).value(QStringLiteral("type"));
}

// A transport session: encrypted, or plain where the service offers nothing else.
struct Session {
    // Empty until the service has opened the session; the destructor sends Close only when it is
    // set.
    QDBusObjectPath path;
    std::unique_ptr<SecretCipher> cipher; // none for a plain session
    std::optional<SecretStore::Result> failure;

    ~Session() {
        if (!path.path().isEmpty())
            QDBusConnection::sessionBus().asyncCall(
                method(path.path(), QStringLiteral("org.freedesktop.Secret.Session"), "Close"),
                kCallTimeoutMs);
    }
};

// Tries the encrypted transport first and falls back to the plain one. The returned pointer is not
// null; failure tells whether the session can be used.
QCoro::Task<std::unique_ptr<Session>> openSession() {
    auto session = std::make_unique<Session>();
    // Off the main thread: the first key pair loads the library that makes it.
    PoolJob<std::unique_ptr<SecretCipher>> made(*QThreadPool::globalInstance(),
                                                [] { return SecretCipher::create(); });
    session->cipher = co_await made;
    if (!session->cipher) {
        session->failure = outcome(Status::Failed, QStringLiteral("libcrypto could not be loaded"));
        co_return session;
    }
    QDBusMessage message = method(kServicePath, kServiceInterface, "OpenSession");
    message << kEncrypted << QVariant::fromValue(QDBusVariant(session->cipher->publicKey()));
    QDBusMessage reply = co_await call(message);
    if (answered(reply, 2)) {
        // Stored before the key is checked, so a session whose key agreement fails is still
        // closed.
        session->path = qdbus_cast<QDBusObjectPath>(reply.arguments().at(1));
        const QByteArray peer = qdbus_cast<QDBusVariant>(reply.arguments().at(0)).variant().toByteArray();
        if (!session->cipher->agree(peer))
            session->failure = outcome(Status::Failed, QStringLiteral("the service's key is not valid"));
        co_return session;
    }
    // Only an explicit refusal of the algorithm leads to the plain transport. A timeout or another
    // error ends here, so a passing fault does not send secrets in the clear.
    if (reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NotSupported")) {
        session->failure = failedCall(reply);
        co_return session;
    }
    // A null cipher is what marks the session as plain for secretOf and sealed.
    session->cipher.reset();
    QDBusMessage plain = method(kServicePath, kServiceInterface, "OpenSession");
    plain << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    reply = co_await call(plain);
    if (answered(reply, 2))
        session->path = qdbus_cast<QDBusObjectPath>(reply.arguments().at(1));
    else
        session->failure = failedCall(reply);
    co_return session;
}

// The secret of one unlocked item, decoded as its type says.
QCoro::Task<SecretStore::Result> secretOf(QDBusObjectPath item, QString type) {
    // Held until the coroutine ends: the service encrypts the secret for this session, and its
    // cipher is needed after the reply.
    const std::unique_ptr<Session> session = co_await openSession();
    if (session->failure)
        co_return *session->failure;
    QDBusMessage message = method(item.path(), kItemInterface, "GetSecret");
    message << QVariant::fromValue(session->path);
    const QDBusMessage reply = co_await call(message);
    if (!answered(reply, 1))
        co_return failedCall(reply);
    const SecretServiceValue secret = qdbus_cast<SecretServiceValue>(reply.arguments().at(0));
    // For an encrypted session, parameters holds the IV that decrypt expects.
    std::optional<QByteArray> bytes =
        session->cipher ? session->cipher->decrypt(secret.parameters, secret.value) : secret.value;
    if (!bytes)
        co_return outcome(Status::Failed, QStringLiteral("the secret could not be decrypted"));
    if (type == QLatin1String("base64")) {
        // Without this option invalid characters would be skipped, and damaged text would come
        // back as wrong bytes instead of a failure.
        auto decoded = QByteArray::fromBase64Encoding(*bytes, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            co_return outcome(Status::Failed, QStringLiteral("the secret is not the base64 its type says"));
        bytes = *decoded;
    }
    SecretStore::Result result = outcome(Status::Ok);
    result.data = std::move(*bytes);
    co_return result;
}

// What CreateItem stores: the label and the attributes qtkeychain gives binary data.
QVariantMap itemProperties(const QString& service, const QString& key) {
    Attributes attributes = searchAttributes(service, key);
    // Tells a later read to decode the text; it has to agree with the encoding done in sealed.
    attributes.insert(QStringLiteral("type"), QStringLiteral("base64"));
    attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"));
    QVariantMap properties;
    // Property names carry the interface as a prefix. The label joins both parts, so service "app"
    // and key "token" give "app/token"; both are filled in by one arg call, so a "%2" inside the
    // service is not replaced.
    properties.insert(kItemInterface + QStringLiteral(".Label"), QStringLiteral("%1/%2").arg(service, key));
    properties.insert(kItemInterface + QStringLiteral(".Attributes"), QVariant::fromValue(attributes));
    return properties;
}

// The bytes as base64 text (as qtkeychain keeps binary data), sealed for the session.
std::optional<SecretServiceValue> sealed(const Session& session, const QByteArray& data) {
    // The encoding comes before the encryption: 30 bytes become 40 characters of base64, then 48
    // bytes of ciphertext, with the 16-byte IV apart in parameters. Gives nothing when the
    // encryption fails.
    SecretServiceValue secret;
    secret.session = session.path;
    secret.value = data.toBase64();
    secret.contentType = QStringLiteral("text/plain");
    if (!session.cipher)
        return secret;
    const auto encrypted = session.cipher->encrypt(secret.value);
    if (!encrypted)
        return std::nullopt;
    secret.parameters = encrypted->first;
    secret.value = encrypted->second;
    return secret;
}

} // namespace

SecretServiceStore::SecretServiceStore() {
    qDBusRegisterMetaType<SecretServiceValue>();
    qDBusRegisterMetaType<Attributes>();
}

QCoro::Task<SecretStore::Result> SecretServiceStore::read(QString service, QString key) {
    // Nothing could be read from a service started now (its keyring locked): none running holds nothing to read.
    if (QDBusConnection::sessionBus().isConnected()) {
        // Awaited apart: GCC 12 fails on a co_await inside the condition.
        const bool runs = co_await serviceRuns();
        if (!runs)
            co_return outcome(Status::NotFound);
    }
    const Found found = co_await search(service, key);
    if (found.failure)
        co_return *found.failure;
    // Locked matches matter only when no unlocked one exists; otherwise they are passed over.
    if (found.unlocked.isEmpty())
        co_return found.locked.isEmpty()
            ? outcome(Status::NotFound)
            : outcome(Status::Locked, QStringLiteral("the keyring holding the item is locked"));
    // As qtkeychain reads: the item kept as plain text first.
    QDBusObjectPath chosen = found.unlocked.constFirst();
    QString chosenType = co_await typeOf(chosen);
    // Stops at the first plain text item: with the types base64, plaintext, base64 the second is
    // taken and the third is not asked about. If none is plain text, the first item stays chosen
    // with its own type.
    for (qsizetype i = 1; i < found.unlocked.size() && chosenType != QLatin1String("plaintext"); ++i) {
        const QString type = co_await typeOf(found.unlocked.at(i));
        if (type == QLatin1String("plaintext")) {
            chosen = found.unlocked.at(i);
            chosenType = type;
        }
    }
    co_return co_await secretOf(chosen, chosenType);
}

// Does not ask first whether the service runs, since a write may well start it. The session must
// stay open until CreateItem has answered, as the secret refers to it.
QCoro::Task<SecretStore::Result> SecretServiceStore::write(QString service, QString key, QByteArray data) {
    const std::unique_ptr<Session> session = co_await openSession();
    if (session->failure)
        co_return *session->failure;
    const std::optional<SecretServiceValue> secret = sealed(*session, data);
    if (!secret)
        co_return outcome(Status::Failed, QStringLiteral("the secret could not be encrypted"));
    QDBusMessage message = method(kDefaultCollection, kCollectionInterface, "CreateItem");
    // The final true asks the service to replace an item with the same attributes instead of
    // adding another.
    message << itemProperties(service, key) << QVariant::fromValue(*secret) << true;
    const QDBusMessage reply = co_await call(message);
    if (!answered(reply, 2))
        co_return failedCall(reply);
    // The reply holds the new item's path and a prompt's path. A real prompt means that nothing
    // has been stored yet.
    const QDBusObjectPath prompt = qdbus_cast<QDBusObjectPath>(reply.arguments().at(1));
    if (isPrompt(prompt)) {
        dismiss(prompt);
        co_return outcome(Status::Locked, QStringLiteral("the default keyring is locked"));
    }
    co_return outcome(Status::Ok);
}

// Deletes each unlocked match, not just the one read would choose, and leaves locked ones alone.
QCoro::Task<SecretStore::Result> SecretServiceStore::remove(QString service, QString key) {
    const Found found = co_await search(service, key);
    if (found.failure)
        co_return *found.failure;
    if (found.unlocked.isEmpty() && found.locked.isEmpty())
        co_return outcome(Status::NotFound);
    // One failed delete does not stop the others; when several fail, the last failure is the one
    // returned.
    std::optional<SecretStore::Result> failure;
    for (const QDBusObjectPath& item : found.unlocked) {
        const QDBusMessage reply = co_await call(method(item.path(), kItemInterface, "Delete"));
        if (!answered(reply, 1)) {
            failure = failedCall(reply);
            continue;
        }
        const QDBusObjectPath prompt = qdbus_cast<QDBusObjectPath>(reply.arguments().at(0));
        if (isPrompt(prompt)) {
            dismiss(prompt);
            failure = outcome(Status::Locked, QStringLiteral("deleting the item needs a prompt"));
        }
    }
    if (failure)
        co_return *failure;
    // Ok means that no match is left behind: with two items deleted and one locked, the result is
    // still Locked.
    if (!found.locked.isEmpty())
        co_return outcome(Status::Locked, QStringLiteral("the keyring holding the item is locked"));
    co_return outcome(Status::Ok);
}
