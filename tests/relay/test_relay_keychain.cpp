#include "RelayFixture.h"
#include "platform/SecretStore.h"

#include <QDirIterator>

namespace {

using Status = SecretStore::Result::Status;

const QString kService = QString::fromLatin1(RelayClient::kKeychainService);
const QString kKey = QString::fromLatin1(RelayClient::kKeychainKey);

} // namespace

// The session item through qtkeychain and the real Secret Service (gnome-keyring, tests/with-keyring); the
// same executable also runs without any session bus, where every call must fail and nothing goes to a file.
class TestRelayKeychain : public QObject {
    Q_OBJECT
    bool m_keyring = false;

private slots:
    void initTestCase() {
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        m_keyring = qEnvironmentVariableIsSet("MARLUNE_KEYRING");
    }

    void storeReadDelete() {
        if (!m_keyring)
            QSKIP("needs the Secret Service (tests/with-keyring)");
        KeychainSecretStore store;
        const RelaySession session{"tok", "user@example.com", 1'900'000'000, "dev", "https://relay.example"};
        QCOMPARE(await(store.read(kService, kKey)).status, Status::NotFound);
        QVERIFY(await(store.write(kService, kKey, session.toJson())).ok());
        const SecretStore::Result read = await(store.read(kService, kKey));
        QVERIFY2(read.ok(), qPrintable(read.errorText));
        QCOMPARE(RelaySession::fromJsonBytes(read.data).value(), session);
        QCOMPARE(await(store.read(kService, QStringLiteral("other"))).status, Status::NotFound);
        QVERIFY(await(store.remove(kService, kKey)).ok());
        QCOMPARE(await(store.read(kService, kKey)).status, Status::NotFound);
    }

    // The client takes the stored session when the keychain answers, and a 401 deletes the item.
    void clientReadsAndDeletes() {
        if (!m_keyring)
            QSKIP("needs the Secret Service (tests/with-keyring)");
        KeychainSecretStore store;
        RelayWorld world;
        QVERIFY(await(store.write(kService, kKey, world.session().toJson())).ok());
        RelayClient client(*world.defaults, store, std::make_unique<FakeLoopTimer>(&world.clock));
        QTRY_VERIFY(client.hasSession());
        world.server.on("GET", "/v1/account", FakeRelayServer::Response{401, "{}"});
        await(client.request<RelayAccount>("GET", "v1/account", std::nullopt, true, std::nullopt));
        QVERIFY(!client.hasSession());
        QVERIFY(world.localLogoutFlag());
        // qtkeychain runs its jobs one after another: this read comes after the delete.
        QCOMPARE(await(store.read(kService, kKey)).status, Status::NotFound);
        QVERIFY(!client.error());
    }

    // Without a Secret Service the keychain fails, the client says the login is unreadable, and no file
    // stands in for the keychain.
    void withoutSecretService() {
        if (m_keyring)
            QSKIP("runs without a session bus");
        QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        KeychainSecretStore store;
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
