/*
 * Drives a RelayClient against a fake relay service, a fake keychain and a timer fired by hand,
 * and checks what it keeps, publishes and sends. Each test builds its own RelayWorld and sets up
 * whatever the start depends on before making the client, because making it already reads the
 * keychain. Data then runs from the stored session through refresh(), which asks for the account
 * and next the devices, to account(), devices() and errorText(). Answers and keychain reads can be
 * held back, which fixes the order of events that would otherwise race.
 */
#include "RelayFixture.h"

#include <QJsonObject>

namespace {

using Response = FakeRelayServer::Response;

// One desktop device with the id "d". Tests that expect one device count this entry, and sessions
// made for "d" name it as their own.
const QByteArray kDevices =
    R"([{"id":"d","name":"n","platform":"linux","role":"desktop","seen":1,"version":1}])";

} // namespace

class TestRelayClient : public QObject {
    Q_OBJECT
private slots:
    // The expected texts are the Chinese ones, so the language is fixed before any test runs
    // instead of being left to the machine's locale.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // Each row gives the state before the start and what must follow: whether the session is
    // taken, the error text, and how many keychain reads were made. The reads column tells "looked
    // and refused" (1) from "did not look" (0).
    void storedSessionAtStart_data() {
        QTest::addColumn<QString>("item"); // "session", "none", "corrupt", "failing"
        QTest::addColumn<QString>("endpointSuffix");
        QTest::addColumn<qint64>("expiresIn");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("reads");
        const QString unreadable =
            zh("本机已保存的登录暂不可读，请重新登录以完成系统确认；原凭据与连接已保留。");
        QTest::newRow("same endpoint, valid") << "session"
                                              << "" << qint64(3600) << false << true << "" << 1;
        // With the next row this pins the limit: a session is taken while its expiry lies after
        // the clock. One second ahead passes, an expiry equal to the clock does not.
        QTest::newRow("expires a second later") << "session"
                                                << "" << qint64(1) << false << true << "" << 1;
        QTest::newRow("expires now") << "session"
                                     << "" << qint64(0) << false << false << "" << 1;
        // Endpoints are compared as text. A single trailing slash makes the stored session belong
        // elsewhere, and it is passed over without an error.
        QTest::newRow("another endpoint: trailing /") << "session"
                                                      << "/" << qint64(3600) << false << false << "" << 1;
        QTest::newRow("no item") << "none"
                                 << "" << qint64(0) << false << false << "" << 1;
        // An item that cannot be parsed and a keychain that fails give the same text, while a
        // missing item gives none: a user who has not logged in has nothing to be told.
        QTest::newRow("corrupt item") << "corrupt"
                                      << "" << qint64(0) << false << false << unreadable << 1;
        QTest::newRow("keychain fails") << "failing"
                                        << "" << qint64(0) << false << false << unreadable << 1;
        // The session itself is valid here. The flag alone keeps the client from opening the
        // keychain, hence 0 reads.
        QTest::newRow("local logout flag") << "session"
                                           << "" << qint64(3600) << true << false << "" << 0;
    }
    void storedSessionAtStart() {
        QFETCH(QString, item);
        QFETCH(QString, endpointSuffix);
        QFETCH(qint64, expiresIn);
        QFETCH(bool, flag);
        QFETCH(bool, taken);
        QFETCH(QString, error);
        QFETCH(int, reads);
        RelayWorld world;
        RelaySession session = world.session();
        session.endpoint += endpointSuffix;
        session.expires = qint64(RelayWorld::kT0) + expiresIn;
        if (item == "session")
            world.store(session);
        else if (item == "corrupt")
            world.storeBytes(R"({"token":"t","email":"e"})");
        // The failing read, like the flag below, has to be in place before makeClient(), which
        // does the read this test counts.
        world.secrets.failReads = item == "failing";
        Setting::relayLocalLogout.set(flag, *world.defaults);

        RelayClient& client = world.makeClient();
        QCOMPARE(world.secrets.reads, reads);
        QCOMPARE(client.hasSession(), taken);
        if (taken)
            QCOMPARE(*client.session(), session);
        QCOMPARE(client.errorText(), error);
        // Taking or refusing a stored session is decided locally; the service is asked nothing
        // until a refresh or a request.
        QCOMPARE(world.server.requests().size(), 0);
    }

    // The keychain answers later than the client is made. The loop's first refresh runs when it does.
    void lateReadStartsTheLoop() {
        // The read is held before the client exists, so start() finds the loop running with no
        // session yet.
        RelayWorld world;
        world.serveAccount(kDevices);
        world.store(world.session("d"));
        world.secrets.holdReads = true;
        RelayClient& client = world.makeClient();
        client.start();
        QVERIFY(!client.hasSession());
        QVERIFY(!world.timer->isActive()); // without a session the loop waits for one, with no timer
        // The spy is set up before the release, so that a signal sent as soon as the read is
        // answered is not missed.
        QSignalSpy devices(&client, &RelayClient::devicesChanged);
        world.secrets.release();
        QVERIFY(devices.wait());
        QVERIFY(client.hasSession());
        // The fake clock moves when the timer fires. An unchanged clock therefore shows that the
        // arriving session itself woke the loop.
        QCOMPARE(world.clock.now(), RelayWorld::kT0); // no wait went by
        QCOMPARE(client.devices().size(), 1);
        QVERIFY(client.account());
    }

    // A read that lands after a local logout (here a confirmed logout with a given credential) is dropped.
    void lateReadAfterLogoutIsDropped() {
        // The credential is passed to logout() because the held read leaves the client with no
        // session of its own to log out.
        RelayWorld world;
        world.store(world.session());
        world.secrets.holdReads = true;
        world.server.on("POST", "/v1/auth/logout", Response{200, R"({"ok":true})"});
        RelayClient& client = world.makeClient();
        QVERIFY(await(client.logout(world.session())));
        QVERIFY(world.localLogoutFlag());
        // Proves the order the test is about: the logout is complete and the read is still
        // unanswered.
        QCOMPARE(world.secrets.answeredReads, 0);
        world.secrets.release();
        // Waits until the read has really been answered. Checked earlier, hasSession() would be
        // false merely because nothing had arrived.
        QTRY_COMPARE(world.secrets.answeredReads, 1);
        QVERIFY(!client.hasSession());
        QVERIFY(!client.error());
    }

    // First tick at once, then one per fired 8 s wait; each tick renews the clock.
    void refreshLoop() {
        RelayWorld world;
        world.serveAccount(kDevices);
        RelayClient& client = world.signedIn();
        client.start();
        QVERIFY(world.server.waitForRequests(2));
        QCOMPARE(world.server.requests().at(0).path, QByteArray("/v1/account"));
        QCOMPARE(world.server.requests().at(1).path, QByteArray("/v1/devices"));
        // The timer starts once the tick's requests have ended, so an active timer marks the end
        // of a refresh and makes the published values ready to check.
        QTRY_VERIFY(world.timer->isActive());
        QCOMPARE(world.timer->interval(), std::chrono::milliseconds(8000));
        QCOMPARE(client.clock(), RelayWorld::kT0);
        QCOMPARE(client.devices().size(), 1);

        // fire() moves the fake clock on by the interval before the tick runs, so the client's
        // clock reads 8 seconds more.
        QVERIFY(world.timer->fire());
        QCOMPARE(client.clock(), RelayWorld::kT0 + 8);
        QVERIFY(world.server.waitForRequests(4));
        QTRY_VERIFY(world.timer->isActive());
        // Two ticks of two requests each. The count is taken with the timer active again, when a
        // surplus request of the second tick would have shown.
        QCOMPARE(world.server.requests().size(), 4);
    }

    // Without a session the loop has nothing to refresh and nothing wakes it: no timer runs and nothing is
    // asked (a session read late from the keychain starts it: lateReadStartsTheLoop). A session that goes
    // (a logout) leaves the loop waiting again after its next tick.
    void loopWithoutSession() {
        {
            // This world lives in its own block, so its client and server are gone before the
            // signed-in case starts.
            RelayWorld world;
            RelayClient& client = world.makeClient();
            client.start();
            QVERIFY(!world.timer->isActive());
            QVERIFY(client.running());
            QCOMPARE(world.server.requests().size(), 0);
        }
        RelayWorld world;
        world.serveAccount(kDevices);
        world.server.on("POST", "/v1/auth/logout", Response{200, R"({"ok":true})"});
        RelayClient& client = world.signedIn();
        client.start();
        QVERIFY(world.server.waitForRequests(2));
        // Lets the first tick finish, so that the logout meets a loop that is waiting on its timer
        // and not a refresh in flight.
        QTRY_VERIFY_WITH_TIMEOUT(world.timer->isActive(), 30000);
        QVERIFY(await(client.logout(std::nullopt)));
        QVERIFY(!client.hasSession());
        // Counted after the logout, whose own request is included. The tick fired next must add
        // none to it.
        const qsizetype asked = world.server.requests().size();
        QVERIFY(world.timer->fire());
        // The tick did run, since the clock was renewed; it found no session and left the timer
        // off.
        QCOMPARE(client.clock(), RelayWorld::kT0 + 8);
        QVERIFY(!world.timer->isActive());
        QCOMPARE(world.server.requests().size(), asked);
    }

    // A failed refresh shows its text and clears account and devices; the next success clears the text.
    void refreshFailure() {
        // A first successful refresh fills the account and the devices, so that the failure has
        // something to clear.
        RelayWorld world;
        world.serveAccount(kDevices);
        RelayClient& client = world.signedIn();
        QVERIFY(await(client.refresh()));
        QVERIFY(client.account());
        // The two answers are served in turn: the first refresh gets the 500, the next one the
        // empty list. The account request succeeds both times, so the account is cleared for the
        // failure of the devices request.
        world.server.on("GET", "/v1/devices",
                        QList<Response>{Response{500, R"({"error":"x"})"}, Response{200, "[]"}});
        const auto failed = await(client.refresh());
        QCOMPARE(failed.error().relay()->status(), 500);
        QCOMPARE(client.errorText(), zh("服务暂不可用，请保留草稿。"));
        QVERIFY(!client.account());
        QVERIFY(client.devices().isEmpty());
        // A 500 says nothing about the login, so the session stays and the next refresh can use
        // it. A 401 ends it: failedDeleteStillLogsOut.
        QVERIFY(client.hasSession());
        QVERIFY(await(client.refresh()));
        QVERIFY(!client.error());
        QVERIFY(client.account());
    }

    // stop() silences the refresh in flight: it publishes nothing and the loop does not go on.
    void stopCutsTheRefresh() {
        RelayWorld world;
        world.server.on(
            "GET", "/v1/account",
            Response::held(200, R"({"email":"a","freeTokens":1,"balanceMicroCNY":2,"localTest":true})"));
        world.server.on("GET", "/v1/devices", Response{200, kDevices});
        RelayClient& client = world.signedIn();
        auto refresh = client.refresh();
        // The account request must have reached the server before stop(); otherwise there would be
        // no refresh in flight to cut.
        QVERIFY(world.server.waitForRequests(1));
        client.stop();
        world.server.releaseHeld();
        // A refresh that was cut ends as a success, so its caller has no failure to show.
        QVERIFY(await(std::move(refresh)));
        QVERIFY(!client.account());
        QVERIFY(client.devices().isEmpty());
        // The cut takes effect between the two requests: once the held account answer arrives, the
        // refresh goes no further and does not ask for the devices.
        QCOMPARE(world.server.count("GET", "/v1/devices"), 0);

        // A failure overtaken by a newer refresh shows nothing and clears nothing.
        world.server.on("GET", "/v1/account", Response::held(500, R"({"error":"x"})"));
        auto failing = client.refresh();
        // Two requests in all: the one cut above and this held 500. Only after it has arrived may
        // serveAccount() change the answer, or the newer refresh would get the 500 as well.
        QVERIFY(world.server.waitForRequests(2));
        world.serveAccount(kDevices);
        QVERIFY(await(client.refresh()));
        QVERIFY(client.account());
        world.server.releaseHeld();
        // The 500 arrives after the newer refresh has published. The overtaken one reports success
        // and leaves that refresh's account and single device in place.
        QVERIFY(await(std::move(failing)));
        QVERIFY(!client.error());
        QVERIFY(client.account());
        QCOMPARE(client.devices().size(), 1);
    }

    // Only a 200 whose body says "ok": true confirms a logout. An empty object is not taken as
    // consent, and for a failed request the error is the service's own text.
    void logout_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<QString>("error");
        QTest::newRow("ok true") << 200 << QByteArray(R"({"ok":true})") << true << "";
        QTest::newRow("empty acknowledgement")
            << 200 << QByteArray("{}") << false << zh("退出未确认，原连接与登录已保留。");
        QTest::newRow("ok false") << 200 << QByteArray(R"({"ok":false,"sent":true})") << false
                                  << zh("退出未确认，原连接与登录已保留。");
        QTest::newRow("service fails") << 500 << QByteArray(R"({"error":"busy"})") << false << "busy";
    }
    void logout() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, confirmed);
        QFETCH(QString, error);
        RelayWorld world;
        world.serveAccount(kDevices);
        RelayClient& client = world.signedIn("d");
        // Loads the account and the device, so the checks below can tell "cleared" from "not
        // loaded yet".
        QVERIFY(await(client.refresh()));
        world.server.on("POST", "/v1/auth/logout", Response{status, body});
        const auto result = await(client.logout(std::nullopt));
        QCOMPARE(result.ok(), confirmed);
        if (!confirmed)
            QCOMPARE(result.error().description(), error);
        // Session, keychain item, flag, account and devices change together or not at all. An
        // unconfirmed logout leaves the user signed in with everything in place.
        QCOMPARE(client.hasSession(), !confirmed);
        QCOMPARE(world.itemStored(), !confirmed);
        QCOMPARE(world.localLogoutFlag(), confirmed);
        QCOMPARE(client.account().has_value(), !confirmed);
        QCOMPARE(client.devices().isEmpty(), confirmed);
        const auto& sent = world.server.requests().constLast();
        QCOMPARE(sent.path, QByteArray("/v1/auth/logout"));
        QCOMPARE(sent.body, QByteArray("{}"));
        // The token travels in the header; the body stays an empty JSON object.
        QCOMPARE(sent.header("Authorization"), "Bearer " + QByteArray(RelayWorld::kToken));
    }

    // Without a current session the stored one is logged out, at its own endpoint; without any, nothing is
    // sent.
    void logoutWithoutCurrentSession() {
        RelayWorld world;
        Setting::relayEndpoint.set(QStringLiteral("http://localhost:1"), *world.defaults);
        world.store(world.session()); // for the fake server's endpoint: not taken at start
        world.server.on("POST", "/v1/auth/logout", Response{200, R"({"ok":true})"});
        RelayClient& client = world.makeClient();
        QVERIFY(!client.hasSession());
        QVERIFY(await(client.logout(std::nullopt)));
        // The setting names another endpoint, yet the request arrived at the fake server. The
        // stored session's own endpoint was used.
        QCOMPARE(world.server.requests().size(), 1);
        QVERIFY(!world.itemStored());
        QVERIFY(world.localLogoutFlag());

        // Now the flag keeps the keychain closed: nothing to log out, nothing sent.
        const int reads = world.secrets.reads;
        // With nothing to log out the call still succeeds, so repeating a logout does no harm.
        QVERIFY(await(client.logout(std::nullopt)));
        QCOMPARE(world.server.requests().size(), 1);
        QCOMPARE(world.secrets.reads, reads);
    }

    // A local logout whose delete fails still completes, and says the old item stayed.
    void failedDeleteStillLogsOut() {
        // The refused request is what logs out here: a 401 to a request made with the session
        // drops the session locally, with no logout request.
        RelayWorld world;
        world.server.on("GET", "/v1/account", Response{401, "{}"});
        RelayClient& client = world.signedIn();
        world.secrets.failRemoves = true;
        const auto answer =
            await(client.request<RelayAccount>("GET", "v1/account", std::nullopt, true, std::nullopt));
        // The caller still gets the 401. The failed delete is told apart from it, through
        // errorText().
        QCOMPARE(answer.error().relay()->status(), 401);
        QVERIFY(!client.hasSession());
        QVERIFY(world.localLogoutFlag());
        QVERIFY(client.devices().isEmpty() && !client.account());
        QCOMPARE(client.errorText(), zh("已在本机退出，旧钥匙串项未能删除；下次登录将安全更新该项。"));
    }

    // The default endpoint is plain HTTP on the loopback: the client works with it without ever setting up TLS
    // (its backend and the system's certificates are loaded for an https endpoint only).
    void plainHttpSetsUpNoTls() {
        // The mapped libraries belong to the whole process, so an https endpoint used by another
        // test in this program would make this one fail too.
        RelayWorld world;
        world.serveAccount(kDevices);
        RelayClient& client = world.signedIn();
        QVERIFY(await(client.refresh()));
        QCOMPARE(client.devices().size(), 1);
        const QByteArray maps = testsupport::readAll(QStringLiteral("/proc/self/maps"));
        // Shows that the list was read and that library names appear in it in this form; without
        // it the two negative checks could pass on an empty file.
        QVERIFY(maps.contains("libQt6Network"));
        QVERIFY(!maps.contains("libqopensslbackend"));
        QVERIFY(!maps.contains("libssl.so"));
    }

    // The token is in no log line, no defaults value and no published text, whatever happens.
    void tokenStaysSecret() {
        // A message handler is a plain function pointer, so its lambda can capture nothing. The
        // list is static to be reachable from it.
        static QStringList messages;
        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { messages << message; });
        {
            // The block ends the world while the handler is still installed, so lines logged
            // during its destruction are collected as well.
            RelayWorld world;
            // The error texts of both answers contain a token, so a client that passed on the
            // service's words unchanged would be caught.
            world.server.on("GET", "/v1/account",
                            Response{400, R"({"error":"token secret-token-7Qz refused"})"});
            world.server.on("POST", "/v1/auth/logout", Response{401, R"({"error":"secret-token-7Qz"})"});
            world.secrets.failRemoves = true;
            RelayClient& client = world.signedIn("d");
            QStringList shown;
            connect(&client, &RelayClient::errorChanged, [&] { shown << client.errorText(); });
            client.start();
            QVERIFY(world.server.waitForRequests(1));
            QTRY_VERIFY(world.timer->isActive());
            const auto logout = await(client.logout(std::nullopt));
            shown << logout.error().description();
            QTRY_VERIFY(!shown.constLast().isEmpty());
            QVERIFY(world.defaults->flush());
            const QByteArray file = testsupport::readAll(world.defaultsPath);
            // An empty or unreadable file would pass the next check without proving anything.
            QVERIFY(!file.isEmpty());
            QVERIFY(!file.contains(RelayWorld::kToken));
            for (const QString& text : shown)
                QVERIFY2(!text.contains(RelayWorld::kToken), qPrintable(text));
        }
        // The handler is put back before the messages are checked, so that a failure here is
        // reported in the usual way.
        qInstallMessageHandler(previous);
        for (const QString& message : messages)
            QVERIFY2(!message.contains(RelayWorld::kToken), qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(TestRelayClient)
#include "test_relay_client.moc"
