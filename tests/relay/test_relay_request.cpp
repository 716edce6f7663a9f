/*
 * Drives RelayClient's requests against a fake HTTP server and checks both the answer the caller
 * gets and what the server received. Tests that send build their own RelayWorld, which holds the
 * settings, the stored session, the clock and the server, so nothing carries over between them. A
 * test that shapes its own session stores it before making the client; answers are registered with
 * server.on before the request that needs them. The tests cover the endpoint rule, path joining,
 * headers, failure kinds, the end of a login, size and time limits, and certificate checks.
 */
#include "RelayFixture.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using Response = FakeRelayServer::Response;

// The arguments after the path are the body, whether the call is authenticated, and a credential
// to use in place of the current session. This is the plain signed-in call, used wherever the
// request itself is not what a test is about.
RelayResult<RelayAccount> getAccount(RelayClient& client) {
    return await(client.request<RelayAccount>("GET", "v1/account", std::nullopt, true, std::nullopt));
}

// Holds every key the account decoder requires, so a request answered with it fails only for the
// reason under test.
const QByteArray kAccountBody = R"({"email":"a","freeTokens":1,"balanceMicroCNY":2,"localTest":false})";

} // namespace

// Lets a Response travel through a QVariant, which addColumn and QFETCH need. The macro has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(FakeRelayServer::Response)

class TestRelayRequest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // Https may name any host, with a port from 1 to 65535 or none. Plain http is accepted for
    // three spellings of the local machine only. User names, queries and fragments are refused,
    // even an empty query.
    void endpointRule_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https, no port") << "https://relay.example" << true;
        QTest::newRow("https with a path") << "https://relay.example/api/" << true;
        QTest::newRow("https, port 65535") << "https://relay.example:65535" << true;
        QTest::newRow("https, port 65536") << "https://relay.example:65536" << false;
        QTest::newRow("https, port 0") << "https://relay.example:0" << false;
        QTest::newRow("https, empty port") << "https://relay.example:" << false;
        QTest::newRow("http localhost") << "http://localhost:8787" << true;
        QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:8787" << true;
        QTest::newRow("http ::1") << "http://[::1]:8787" << true;
        QTest::newRow("http loopback without port") << "http://127.0.0.1" << true;
        QTest::newRow("http other host") << "http://relay.example:8787" << false;
        // This row and the next two name the local machine as well, and QUrl would turn them into
        // an accepted spelling. They must still be refused, so the rule has to look at the text as
        // typed and not at the parsed host.
        QTest::newRow("http 127.1 (QUrl reads it as 127.0.0.1)") << "http://127.1:8787" << false;
        QTest::newRow("http LOCALHOST (QUrl lowercases it)") << "http://LOCALHOST:8787" << false;
        QTest::newRow("http 0::1 (QUrl shortens it)") << "http://[0::1]:8787" << false;
        // Here "localhost" is the user name and the host is relay.example, so a check that just
        // looked at how the text begins would let plain http out to another machine.
        QTest::newRow("http localhost as user name") << "http://localhost@relay.example:8787" << false;
        QTest::newRow("scheme in capitals") << "HTTPS://relay.example" << false;
        QTest::newRow("user name") << "https://user@relay.example" << false;
        QTest::newRow("user and password") << "https://user:pw@relay.example" << false;
        QTest::newRow("query") << "https://relay.example/?a=1" << false;
        QTest::newRow("empty query") << "https://relay.example?" << false;
        QTest::newRow("fragment") << "https://relay.example#top" << false;
        QTest::newRow("empty text") << "" << false;
        QTest::newRow("scheme without host") << "https://" << false;
        QTest::newRow("scheme and path, no host") << "https:///v1" << false;
        QTest::newRow("no scheme") << "relay.example" << false;
        QTest::newRow("other scheme") << "ftp://relay.example" << false;
        QTest::newRow("space in host") << "https://relay example" << false;
    }
    void endpointRule() {
        QFETCH(QString, endpoint);
        QFETCH(bool, accepted);
        const RelayResult<QUrl> url = RelayClient::serviceURL(endpoint);
        QCOMPARE(url.ok(), accepted);
        if (!accepted)
            QVERIFY(url.error().is(RelayError::Kind::InvalidURL));
    }

    // The endpoint rule comes before any login check: no session, or an expired one, gives invalidURL and
    // the expired session is not cleared.
    void invalidEndpointBeforeLogin() {
        // No session is stored in this world, so a login check made first would give Login instead
        // of InvalidURL.
        RelayWorld world;
        Setting::relayEndpoint.set(QStringLiteral("ftp://relay.example"), *world.defaults);
        RelayClient& client = world.makeClient();
        QVERIFY(getAccount(client).error().is(RelayError::Kind::InvalidURL));

        RelayWorld expired;
        RelaySession session = expired.session();
        session.endpoint = QStringLiteral("http://relay.example");
        // Valid for ten seconds when the client loads it; advancing the clock by 100 puts it 90
        // seconds past its end.
        session.expires = qint64(RelayWorld::kT0) + 10;
        Setting::relayEndpoint.set(session.endpoint, *expired.defaults);
        expired.store(session);
        RelayClient& late = expired.makeClient();
        // Makes sure the session was loaded before the clock moves, otherwise the last check of
        // this test would say nothing about clearing.
        QVERIFY(late.hasSession());
        expired.clock.advance(100);
        QVERIFY(getAccount(late).error().is(RelayError::Kind::InvalidURL));
        QVERIFY(late.hasSession());
    }

    // The endpoint and the path must meet in exactly one slash, whether or not the endpoint ends
    // in one, and a path in the endpoint is kept.
    void pathJoining_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("received");
        QTest::newRow("no path") << ""
                                 << "v1/account" << QByteArray("/v1/account");
        QTest::newRow("trailing slash") << "/"
                                        << "v1/account" << QByteArray("/v1/account");
        QTest::newRow("endpoint path") << "/api"
                                       << "v1/account" << QByteArray("/api/v1/account");
        QTest::newRow("endpoint path with slash") << "/api/"
                                                  << "v1/account" << QByteArray("/api/v1/account");
        // The slash, space, percent sign and question mark inside the segment arrive encoded once.
        // Decoded again, %2F would split the segment in two; encoded twice, it would arrive as
        // %252F.
        QTest::newRow("encoded segment") << ""
                                         << "v1/devices/" + *RelayClient::pathSegment("a/b c%?") + "/state"
                                         << QByteArray("/v1/devices/a%2Fb%20c%25%3F/state");
    }
    void pathJoining() {
        QFETCH(QString, suffix);
        QFETCH(QString, path);
        QFETCH(QByteArray, received);
        RelayWorld world;
        Setting::relayEndpoint.set(world.server.endpoint() + suffix, *world.defaults);
        RelaySession session = world.session();
        // The setting and the stored session get the same suffix, so both name the same endpoint.
        session.endpoint += suffix;
        world.store(session);
        RelayClient& client = world.makeClient();
        QVERIFY(client.hasSession());
        // The answer is not looked at, because the path that reached the server is the whole
        // result.
        await(client.request<RelayOK>("GET", path, std::nullopt, true, std::nullopt));
        QCOMPARE(world.server.requests().size(), 1);
        QCOMPARE(world.server.requests().constFirst().path, received);
    }

    // Empty, "." and ".." have no usable form as one segment, since a URL path drops them or
    // climbs by them, so the caller gets nullopt. Anything else stays one segment: the slash in
    // "../x" becomes %2F, and the percent signs of "%2E%2E" are encoded so that it cannot be read
    // as "..".
    void pathSegments() {
        QCOMPARE(RelayClient::pathSegment(""), std::nullopt);
        QCOMPARE(RelayClient::pathSegment("."), std::nullopt);
        QCOMPARE(RelayClient::pathSegment(".."), std::nullopt);
        QCOMPARE(RelayClient::pathSegment("..."), QStringLiteral("..."));
        QCOMPARE(RelayClient::pathSegment("9d2a0f9e-1b3c-4d5e-8f70-123456789abc"),
                 QStringLiteral("9d2a0f9e-1b3c-4d5e-8f70-123456789abc"));
        QCOMPARE(RelayClient::pathSegment("../x"), QStringLiteral("..%2Fx"));
        QCOMPARE(RelayClient::pathSegment("%2E%2E"), QStringLiteral("%252E%252E"));
    }

    // Every request carries the JSON type; an authenticated one the bearer token; the body is the object.
    void headersAndBody() {
        RelayWorld world;
        RelayClient& client = world.signedIn();
        world.server.on("GET", "/v1/account", Response{200, kAccountBody});
        world.server.on("PUT", "/v1/x", Response{200, R"({"version":7})"});
        QVERIFY(getAccount(client));
        // The version is 2^53 + 1, the first whole number a double cannot hold. Sent through a
        // double it would arrive as 9007199254740992.
        QJsonObject body{{"version", QJsonValue(qint64(9007199254740993))}, {"controlReady", false}};
        const auto put = await(client.request<RelayPublished>("PUT", "v1/x", body, true, std::nullopt));
        QCOMPARE(put->version, 7);
        QCOMPARE(world.server.requests().size(), 2);
        for (const auto& request : world.server.requests()) {
            QCOMPARE(request.header("Authorization"), "Bearer " + QByteArray(RelayWorld::kToken));
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        }
        const auto& sent = world.server.requests().at(1);
        QCOMPARE(sent.method, QByteArray("PUT"));
        QVERIFY2(sent.body.contains("9007199254740993"), sent.body.constData()); // all 64 bits
        QCOMPARE(QJsonDocument::fromJson(sent.body).object().value("controlReady"), QJsonValue(false));
        // A request given nullopt as its body sends no bytes at all, not an empty object.
        QVERIFY(world.server.requests().at(0).body.isEmpty());

        // Unauthenticated: no bearer.
        await(client.request<RelayOK>("GET", "health", std::nullopt, false, std::nullopt));
        // The client is still signed in here, so it is the false argument that keeps the token out
        // of this third request.
        QVERIFY(world.server.requests().at(2).header("Authorization").isEmpty());
    }

    // A redirect is an answer like any other: its target is never asked for, so the token stays here.
    void redirectIsNotFollowed() {
        RelayWorld world;
        RelayClient& client = world.signedIn();
        const QByteArray target = world.server.endpoint().toLatin1() + "/elsewhere";
        world.server.on("GET", "/v1/account", Response::redirect(target));
        // The target would answer with a valid account, so a client that followed the redirect
        // would succeed and fail the checks below.
        world.server.on("GET", "/elsewhere", Response{200, kAccountBody});
        const auto answer = getAccount(client);
        QVERIFY(!answer.ok());
        QVERIFY(answer.error().is(RelayError::Kind::Http));
        QCOMPARE(answer.error().relay()->status(), 302);
        QCOMPARE(answer.error().description(), zh("服务不可用，请保留草稿后重试。"));
        QCOMPARE(world.server.requests().size(), 1);
        QCOMPARE(world.server.count("GET", "/elsewhere"), 0);
        QVERIFY(client.hasSession());
    }

    // Any status but 200 is a failure, 201 with a good body included. The message is the answer's
    // "error" text if it has one and the fallback otherwise: for an empty body, for text that is
    // not JSON, or for an error that is not a string. Of the statuses listed, 401 and 403 end the
    // login.
    void statuses_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("loggedOut");
        const QString fallback = zh("服务不可用，请保留草稿后重试。");
        QTest::newRow("201") << 201 << kAccountBody << fallback << false;
        QTest::newRow("204") << 204 << QByteArray() << fallback << false;
        QTest::newRow("302 with error text") << 302 << QByteArray(R"({"error":"moved"})") << "moved" << false;
        QTest::newRow("400 with error text")
            << 400 << QByteArray(R"({"error":"<b>不行</b>"})") << zh("<b>不行</b>") << false;
        QTest::newRow("400 empty") << 400 << QByteArray() << fallback << false;
        QTest::newRow("400 not JSON") << 400 << QByteArray("oops") << fallback << false;
        QTest::newRow("400 error not text") << 400 << QByteArray(R"({"error":5})") << fallback << false;
        // The server repeats the session's token in its error text. It must be masked before the
        // text can reach the screen or a log.
        QTest::newRow("400 echoing the token")
            << 400 << QByteArray(R"({"error":"bad token secret-token-7Qz"})") << "bad token ***" << false;
        QTest::newRow("500") << 500 << QByteArray(R"({"error":"down"})") << "down" << false;
        QTest::newRow("401") << 401 << QByteArray(R"({"error":"expired"})") << "expired" << true;
        QTest::newRow("403") << 403 << QByteArray() << fallback << true;
    }
    void statuses() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(bool, loggedOut);
        RelayWorld world;
        // Loads an account and one device first, so that the checks below can tell whether the
        // failure cleared them.
        world.serveAccount(R"([{"id":"d","name":"n","platform":"p","role":"desktop","seen":1,"version":1}])");
        RelayClient& client = world.signedIn();
        QVERIFY(await(client.refresh()));
        QVERIFY(client.account() && client.devices().size() == 1);

        world.server.on("GET", "/v1/x", Response{status, body});
        const auto answer = await(client.request<RelayOK>("GET", "v1/x", std::nullopt, true, std::nullopt));
        QVERIFY(answer.error().is(RelayError::Kind::Http));
        QCOMPARE(answer.error().relay()->status(), status);
        QCOMPARE(answer.error().description(), message);
        // These facts change together: ending the login drops the session, the stored item, the
        // account and the devices, and sets the logout flag. Any other failure leaves them as they
        // were.
        QCOMPARE(client.hasSession(), !loggedOut);
        QCOMPARE(world.itemStored(), !loggedOut);
        QCOMPARE(world.localLogoutFlag(), loggedOut);
        QCOMPARE(client.account().has_value(), !loggedOut);
        QCOMPARE(client.devices().isEmpty(), loggedOut);
        QVERIFY(!client.error()); // the request core shows nothing itself
    }

    // An answer for a login that ended while it travelled is the login failure, and its body is never read
    // (this one would not decode).
    void answerAfterLocalLogout() {
        RelayWorld world;
        RelayClient& client = world.signedIn();
        world.server.on("GET", "/v1/account", Response::held(200, "not json"));
        world.server.on("GET", "/v1/devices", Response{401, R"({"error":"gone"})"});
        auto pending = client.request<RelayAccount>("GET", "v1/account", std::nullopt, true, std::nullopt);
        // The first request must have reached the server before the login ends; otherwise it could
        // be refused before sending, and the late answer would never be tested.
        QVERIFY(world.server.waitForRequests(1));
        // The 401 for this second request ends the login while the first answer is still held
        // back.
        const auto devices =
            await(client.request<QList<RelayDevice>>("GET", "v1/devices", std::nullopt, true, std::nullopt));
        QCOMPARE(devices.error().relay()->status(), 401);
        QVERIFY(!client.hasSession());
        world.server.releaseHeld();
        const auto late = await(std::move(pending));
        // Had the body been read, "not json" would have given a Decoding failure instead.
        QVERIFY(late.error().is(RelayError::Kind::Login));
    }

    // The same for a session that expired while the request travelled: the next call clears it locally,
    // without removing the stored item, and sends nothing.
    void expiredSession() {
        RelayWorld world;
        RelaySession session = world.session();
        // Ends at kT0 + 30, and the clock is then advanced by exactly 30, so the check falls on
        // the edge itself.
        session.expires = qint64(RelayWorld::kT0) + 30;
        world.store(session);
        RelayClient& client = world.makeClient();
        world.server.on("GET", "/v1/account", Response::held(200, kAccountBody));
        auto pending = client.request<RelayAccount>("GET", "v1/account", std::nullopt, true, std::nullopt);
        QVERIFY(world.server.waitForRequests(1));
        world.clock.advance(30); // expires == now counts as expired
        QVERIFY(getAccount(client).error().is(RelayError::Kind::Login));
        // Still the one request held at the server: the second call was refused without being
        // sent.
        QCOMPARE(world.server.requests().size(), 1);
        QVERIFY(!client.hasSession());
        // Unlike after a 401, the item stays in the store and the logout flag stays unset; just
        // the session in memory is gone.
        QVERIFY(world.itemStored());
        QVERIFY(!world.localLogoutFlag());
        world.server.releaseHeld();
        QVERIFY(await(std::move(pending)).error().is(RelayError::Kind::Login));
    }

    // Login refusals that send nothing.
    void refusedBeforeSending() {
        RelayWorld world;
        RelayClient& client = world.signedIn();
        // A credential is allowed on the logout call only.
        const auto withCredential =
            await(client.request<RelayOK>("GET", "v1/account", std::nullopt, true, world.session()));
        // The session passed is a valid one, so it is the use of a credential on another path that
        // is refused.
        QVERIFY(withCredential.error().is(RelayError::Kind::Login));

        // A token that could break the header apart is never sent.
        RelayWorld broken;
        RelaySession bad = broken.session();
        // Put into the Authorization header as it is, the line break would end that header and
        // start a new one of the token's choosing.
        bad.token = QStringLiteral("abc\r\nX-Injected: 1");
        broken.store(bad);
        RelayClient& brokenClient = broken.makeClient();
        QVERIFY(getAccount(brokenClient).error().is(RelayError::Kind::Login));
        QCOMPARE(broken.server.requests().size(), 0);
        // The refusal does not end the login: the client keeps the session although it will not
        // send its token.
        QVERIFY(brokenClient.hasSession());

        QCOMPARE(world.server.requests().size(), 0);
        QVERIFY(client.hasSession());
    }

    // The logout call goes to its credential's endpoint, even another one's and even expired.
    void logoutCredentialEndpoint() {
        RelayWorld world;
        // No session is stored, so the credential is the only place the token can come from.
        RelayClient& client = world.makeClient();
        FakeRelayServer elsewhere;
        QVERIFY(elsewhere.listen());
        elsewhere.on("POST", "/v1/auth/logout", Response{200, R"({"ok":false})"});
        RelaySession credential = world.session();
        credential.endpoint = elsewhere.endpoint();
        // Expired 100 seconds before the client's present time. For any other call such a session
        // would be refused.
        credential.expires = qint64(RelayWorld::kT0) - 100;
        const auto answer =
            await(client.request<RelayOK>("POST", "v1/auth/logout", QJsonObject(), true, credential));
        QVERIFY(answer);
        // With status 200, "ok": false is still a successful answer; the value is handed to the
        // caller to judge.
        QCOMPARE(answer->ok, false);
        QCOMPARE(elsewhere.requests().size(), 1);
        QCOMPARE(elsewhere.requests().constFirst().header("Authorization"),
                 "Bearer " + QByteArray(RelayWorld::kToken));
        // An empty object as the body is sent as {}, in contrast to nullopt, which sends nothing.
        QCOMPARE(elsewhere.requests().constFirst().body, QByteArray("{}"));
        QCOMPARE(world.server.requests().size(), 0);
    }

    // What is not a RelayError stays the platform's: a body missing a field, no connection, too much data.
    void platformFailures() {
        RelayWorld world;
        RelayClient& client = world.signedIn();
        world.server.on("GET", "/v1/account", Response{200, R"({"email":"a"})"});
        const auto missing = getAccount(client);
        QCOMPARE(missing.error().kind(), RelayFailure::Kind::Decoding);
        QVERIFY(missing.error().detail().contains("RelayAccount.freeTokens"));

        // Replaces the answer registered above. The body is one byte over the limit, and size is
        // judged before content: as mere spaces it would otherwise be a Decoding failure.
        world.server.on("GET", "/v1/account",
                        Response{200, QByteArray(RelayClient::kMaxAnswerBytes + 1, ' ')});
        QCOMPARE(getAccount(client).error().kind(), RelayFailure::Kind::TooLarge);

        // A closed port: the transport's own failure.
        RelayWorld closed;
        closed.store(closed.session());
        RelayClient& closedClient = closed.makeClient();
        // Closed after the client was made, so the session's endpoint names a port where nothing
        // listens any more.
        closed.server.close();
        const auto refused = getAccount(closedClient);
        QCOMPARE(refused.error().kind(), RelayFailure::Kind::Transport);
        QVERIFY(!refused.error().description().isEmpty());
        // Failing to reach the server says nothing about the login, so the session is kept.
        QVERIFY(closedClient.hasSession());
    }

    // Answers that never end: each request ends by its deadline or at the size limit, and its connection is
    // closed for real (the server sees it go, and little more of the endless answer is read).
    void slowAndEndlessAnswers_data() {
        QTest::addColumn<Response>("response");
        QTest::addColumn<RelayFailure::Kind>("failure");
        // The deadline: short where it is what ends the request; long where the size limit must end it first,
        // so that a loaded machine filling 8 MiB slowly still meets the limit before the deadline.
        QTest::addColumn<int>("deadlineSeconds");
        // The body is complete and valid but comes in too slowly for a deadline of one second, so
        // time is what ends this request.
        Response trickling{200, kAccountBody};
        trickling.trickleMs = 100;
        Response endless{200, "["};
        // 2^40 bytes, far more than any limit. With the length left out, the client has to notice
        // the size while reading, not from a header.
        endless.fill = qint64(1) << 40;
        endless.omitLength = true;
        Response endlessHead;
        endlessHead.endlessHead = true;
        QTest::newRow("a body trickling in") << trickling << RelayFailure::Kind::TimedOut << 1;
        QTest::newRow("an endless body") << endless << RelayFailure::Kind::TooLarge << 15;
        // The limit covers the head as well: headers without end give TooLarge before any body has
        // begun.
        QTest::newRow("an endless head") << endlessHead << RelayFailure::Kind::TooLarge << 15;
    }
    void slowAndEndlessAnswers() {
        QFETCH(Response, response);
        QFETCH(RelayFailure::Kind, failure);
        QFETCH(int, deadlineSeconds);
        RelayWorld world;
        world.store(world.session());
        // The first field, the TLS configuration, is left unset; this test changes the deadline
        // alone.
        RelayClient& client =
            world.makeClient(RelayClient::Transport{std::nullopt, std::chrono::seconds(deadlineSeconds)});
        world.server.on("GET", "/v1/account", response);
        QElapsedTimer elapsed;
        elapsed.start();
        const auto answer = getAccount(client);
        QCOMPARE(answer.error().kind(), failure);
        QVERIFY(elapsed.elapsed() < 20'000); // hang guard
        QVERIFY(world.server.waitForClosed(1));
        // Allows 32 MiB beyond the limit, because the server may have written more into buffers
        // than the client has read by the time it closes the connection.
        QVERIFY2(world.server.filled() < RelayClient::kMaxAnswerBytes + 32 * 1024 * 1024,
                 qPrintable(QString::number(world.server.filled())));
        if (failure == RelayFailure::Kind::TimedOut)
            QCOMPARE(answer.error().description(), zh("服务没有及时回复，已停止等待。"));
    }

    // The shape of an answer is measured before it is parsed: too deep or too many values is refused unparsed;
    // brackets and commas inside strings do not count.
    void answerShape_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("accepted");
        const int depth = relay_detail::kMaxDepth;
        QTest::newRow("as deep as allowed") << QByteArray(depth, '[') + QByteArray(depth, ']') << true;
        QTest::newRow("one level deeper") << QByteArray(depth + 1, '[') + QByteArray(depth + 1, ']') << false;
        // The repeated part holds kMaxElements values and the final 0 makes one more, so this is
        // the smallest list over the limit.
        const QByteArray many = "[" + QByteArray("0,").repeated(relay_detail::kMaxElements) + "0]";
        QTest::newRow("too many values") << many << false;
        // Has little more than half as many commas as the limit allows. With a limit of 1000 there
        // would be 501 commas and 502 inner arrays, so the opening brackets must count too for
        // this to be refused.
        QTest::newRow("too many empty arrays")
            << "[" + QByteArray("[],").repeated(relay_detail::kMaxElements / 2 + 1) + "[]]" << false;
        // Each repeat also holds an escaped quote. A scan that took it for the end of the string
        // would start counting the brackets and commas that follow.
        const QByteArray quoted = "\"" + QByteArray("[,\\\"{").repeated(relay_detail::kMaxElements) + "\"";
        QTest::newRow("brackets and commas in a string") << "[" + quoted + "]" << true;
    }
    void answerShape() {
        QFETCH(QByteArray, json);
        QFETCH(bool, accepted);
        const RelayResult<QJsonValue> parsed = relay_detail::parseAnswer(json);
        QCOMPARE(parsed.ok(), accepted);
        if (!accepted)
            QCOMPARE(parsed.error().kind(), RelayFailure::Kind::Decoding);
    }

    // Large answers are parsed and decoded off the main thread, which keeps turning meanwhile: a list of many
    // devices is decoded, and a few megabytes of nested arrays are refused.
    void largeAnswersLeaveTheMainThreadFree() {
        RelayWorld world;
        RelayClient& client = world.signedIn();
        const QByteArray device =
            R"({"id":"d","name":"a desktop","platform":"linux","role":"desktop","seen":1,"version":1},)";
        QByteArray devices = "[" + device.repeated(25'000);
        // Every copy of the device ends in a comma; the last one is overwritten to close the
        // array.
        devices.back() = ']';
        // Two answers for the same path, served in turn: first the device list, then the nested
        // arrays. The second is 8,100,004 bytes, just under 8 MiB, so it is refused for its shape
        // and not for its size.
        world.server.on("GET", "/v1/devices",
                        QList<Response>{Response{200, devices},
                                        Response{200, "[" + QByteArray("[],").repeated(2'700'000) + "[]]"}});
        qint64 longest = 0;
        QElapsedTimer since;
        QTimer ticker;
        ticker.setInterval(1);
        // The ticker can fire only while the event loop turns, so the time between two ticks shows
        // how long the main thread was busy. The largest gap is kept.
        connect(&ticker, &QTimer::timeout, this, [&] { longest = std::max(longest, since.restart()); });
        since.start();
        ticker.start();
        const auto listed =
            await(client.request<QList<RelayDevice>>("GET", "v1/devices", std::nullopt, true, std::nullopt));
        const auto nested =
            await(client.request<QList<RelayDevice>>("GET", "v1/devices", std::nullopt, true, std::nullopt));
        // Stopped before the checks, so that their own time does not count as a gap.
        ticker.stop();
        QVERIFY(listed);
        QCOMPARE(listed->size(), 25'000);
        QCOMPARE(nested.error().kind(), RelayFailure::Kind::Decoding);
        qInfo() << "longest main-thread slice:" << longest << "ms";
        // A parse on the main thread takes seconds; a busy machine's turn of the loop, well under two.
        QVERIFY2(longest < 2000, qPrintable(QString::number(longest)));
    }

    // Over HTTPS the token goes only to a server whose certificate the client trusts.
    void httpsPeerIsChecked() {
        QTemporaryDir folder(testsupport::testRoot() + "/tls-XXXXXX");
        const std::optional<TestCertificate> made = TestCertificate::generate(folder.path());
        QVERIFY2(made, "openssl could not make a test certificate");
        FakeRelayServer tls;
        QVERIFY(tls.listenTls(made->certificate, made->key));
        tls.on("GET", "/v1/account", Response{200, kAccountBody});

        // Both rounds use the same server and differ only in whether its certificate is trusted.
        // The untrusted round comes first and must leave no request behind.
        for (const bool trusted : {false, true}) {
            RelayWorld world;
            Setting::relayEndpoint.set(tls.endpoint(), *world.defaults);
            RelaySession session = world.session();
            session.endpoint = tls.endpoint();
            world.store(session);
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            // Trust is added to this client's own configuration; the process-wide default stays as
            // it was.
            if (trusted)
                config.addCaCertificate(made->certificate);
            RelayClient& client = world.makeClient(RelayClient::Transport{config});
            const auto answer = getAccount(client);
            QCOMPARE(answer.ok(), trusted);
            if (!trusted)
                QCOMPARE(answer.error().kind(), RelayFailure::Kind::Transport);
        }
        QCOMPARE(tls.requests().size(), 1); // the untrusted handshake never reached HTTP
        QCOMPARE(tls.requests().constFirst().header("Authorization"),
                 "Bearer " + QByteArray(RelayWorld::kToken));
    }
};

QTEST_GUILESS_MAIN(TestRelayRequest)
#include "test_relay_request.moc"
