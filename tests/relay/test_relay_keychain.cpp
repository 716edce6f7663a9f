#include "RelayFixture.h"
#include "platform/SecretStore.h"
#include "platform/dbus/SecretServiceStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDirIterator>

namespace {

using Status = SecretStore::Result::Status;

const QString kService = QString::fromLatin1(RelayClient::kKeychainService);
const QString kKey = QString::fromLatin1(RelayClient::kKeychainKey);
const QString kBus = QStringLiteral("org.freedesktop.secrets");
const QString kRoot = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");

// Stands in for the desktop's system prompter, which the keyring asks to show every unlock dialog: it counts
// the calls it gets and refuses them.
class PrompterProbe : public QDBusVirtualObject {
public:
    int calls = 0;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        ++calls;
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                 QStringLiteral("no prompts here")));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

QDBusMessage callKeyring(const QString& path, const QString& interface, const QString& name,
                         const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(kBus, path, interface, name);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10'000);
}

bool collectionLocked(const QString& collection) {
    const QDBusMessage reply =
        callKeyring(collection, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                    {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
    return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

// A collection with a password, made without a prompt through gnome-keyring's own test interface, as the
// default one; its path.
QString guardedDefaultCollection() {
    const QDBusMessage session =
        callKeyring(kRoot, kServiceInterface, QStringLiteral("OpenSession"),
                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    const QDBusObjectPath sessionPath = session.arguments().value(1).value<QDBusObjectPath>();
    QDBusArgument master;
    master.beginStructure();
    master << sessionPath << QByteArray() << QByteArray("a password") << QStringLiteral("text/plain");
    master.endStructure();
    const QVariantMap properties{
        {QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("guarded")}};
    const QDBusMessage made =
        callKeyring(kRoot, QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                    QStringLiteral("CreateWithMasterPassword"), {properties, QVariant::fromValue(master)});
    const QString path = made.arguments().value(0).value<QDBusObjectPath>().path();
    if (!path.isEmpty())
        callKeyring(kRoot, kServiceInterface, QStringLiteral("SetAlias"),
                    {QStringLiteral("default"), QVariant::fromValue(QDBusObjectPath(path))});
    return path;
}

} // namespace

// The session item in the real Secret Service (gnome-keyring, tests/with-keyring); the same executable also runs
// without any session bus, where every call must fail and nothing goes to a file.
class TestRelayKeychain : public QObject {
    Q_OBJECT
    bool m_keyring = false;

private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        m_keyring = qEnvironmentVariableIsSet("MARLUNE_KEYRING");
    }

    // Written, read back through the encrypted transport, found only under its own key, and deleted.
    void storeReadDelete() {
        if (!m_keyring)
            QSKIP("needs the Secret Service (tests/with-keyring)");
        SecretServiceStore store;
        const RelaySession session{"tok", "user@example.com", 1'900'000'000, "dev", "https://relay.example"};
        QCOMPARE(await(store.read(kService, kKey)).status, Status::NotFound);
        QVERIFY(await(store.write(kService, kKey, session.toJson())).ok());
        const SecretStore::Result read = await(store.read(kService, kKey));
        QVERIFY2(read.ok(), qPrintable(read.errorText));
        QCOMPARE(RelaySession::fromJsonBytes(read.data).value(), session);
        QCOMPARE(await(store.read(kService, QStringLiteral("other"))).status, Status::NotFound);
        QVERIFY(await(store.remove(kService, kKey)).ok());
        QCOMPARE(await(store.read(kService, kKey)).status, Status::NotFound);
        QCOMPARE(await(store.remove(kService, kKey)).status, Status::NotFound);
    }

    // The client takes the stored session when the keychain answers, and a 401 deletes the item.
    void clientReadsAndDeletes() {
        if (!m_keyring)
            QSKIP("needs the Secret Service (tests/with-keyring)");
        SecretServiceStore store;
        RelayWorld world;
        QVERIFY(await(store.write(kService, kKey, world.session().toJson())).ok());
        RelayClient client(*world.defaults, store, std::make_unique<FakeLoopTimer>(&world.clock));
        QTRY_VERIFY(client.hasSession());
        world.server.on("GET", "/v1/account", FakeRelayServer::Response{401, "{}"});
        await(client.request<RelayAccount>("GET", "v1/account", std::nullopt, true, std::nullopt));
        QVERIFY(!client.hasSession());
        QVERIFY(world.localLogoutFlag());
        QTRY_COMPARE(await(store.read(kService, kKey)).status, Status::NotFound);
        QVERIFY(!client.error());
    }

    // At start the stored login is read without ever unlocking: in a locked keyring the item is found but left
    // locked, the client says the login is unreadable, and nothing asks the user anything. The probe does see a
    // client that unlocks.
    void lockedKeyringIsNeverUnlocked() {
        if (!m_keyring)
            QSKIP("needs the Secret Service (tests/with-keyring)");
        SecretServiceStore store;
        RelayWorld world;
        const QString collection = guardedDefaultCollection();
        QVERIFY(!collection.isEmpty());
        QVERIFY(await(store.write(kService, kKey, world.session().toJson())).ok());
        callKeyring(kRoot, kServiceInterface, QStringLiteral("Lock"),
                    {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)})});
        QVERIFY(collectionLocked(collection));
        PrompterProbe probe;
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerVirtualObject(QStringLiteral("/org/gnome/keyring/Prompter"), &probe));
        QVERIFY(bus.registerService(QStringLiteral("org.gnome.keyring.SystemPrompter")));

        QCOMPARE(await(store.read(kService, kKey)).status, Status::Locked);
        RelayClient client(*world.defaults, store, std::make_unique<FakeLoopTimer>(&world.clock));
        QTRY_COMPARE(client.errorText(),
                     zh("本机已保存的登录暂不可读，请重新登录以完成系统确认；原凭据与连接已保留。"));
        QVERIFY(!client.hasSession());
        QCOMPARE(await(store.remove(kService, kKey)).status, Status::Locked);
        QVERIFY(collectionLocked(collection));
        QCOMPARE(probe.calls, 0);

        const QDBusMessage unlock =
            callKeyring(kRoot, kServiceInterface, QStringLiteral("Unlock"),
                        {QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)})});
        const QString prompt = unlock.arguments().value(1).value<QDBusObjectPath>().path();
        QVERIFY2(prompt.size() > 1, qPrintable(unlock.errorMessage()));
        callKeyring(prompt, QStringLiteral("org.freedesktop.Secret.Prompt"), QStringLiteral("Prompt"),
                    {QString()});
        QTRY_VERIFY(probe.calls > 0);
        bus.unregisterService(QStringLiteral("org.gnome.keyring.SystemPrompter"));
        bus.unregisterObject(QStringLiteral("/org/gnome/keyring/Prompter"));
    }

    // On a session bus where no Secret Service runs, a read asks nothing that would start one (a keyring
    // started so comes up locked): the item counts as not found, and the start says nothing.
    void aServiceNotRunningIsNotStarted() {
        if (m_keyring || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("runs on a session bus without a Secret Service");
        SecretServiceStore store;
        QCOMPARE(await(store.read(kService, kKey)).status, Status::NotFound);
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kBus).value());
        // A write is the user's: it asks, and fails without a service.
        QCOMPARE(await(store.write(kService, kKey, QByteArray("{}"))).status, Status::Failed);
    }

    // Without a Secret Service the keychain fails, the client says the login is unreadable, and no file
    // stands in for the keychain.
    void withoutSecretService() {
        if (m_keyring || !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("runs without a session bus");
        QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        SecretServiceStore store;
        QCOMPARE(await(store.write(kService, kKey, QByteArray("{}"))).status, Status::Failed);
        QCOMPARE(await(store.read(kService, kKey)).status, Status::Failed);
        RelayWorld world;
        RelayClient client(*world.defaults, store, std::make_unique<FakeLoopTimer>(&world.clock));
        QTRY_COMPARE(client.errorText(),
                     zh("本机已保存的登录暂不可读，请重新登录以完成系统确认；原凭据与连接已保留。"));
        QVERIFY(!client.hasSession());
        QVERIFY(world.defaults->flush());
        QStringList files;
        QDirIterator it(testsupport::testRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            if (file != world.defaultsPath)
                files << file;
        }
        QVERIFY2(files.isEmpty(), qPrintable(files.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestRelayKeychain)
#include "test_relay_keychain.moc"
