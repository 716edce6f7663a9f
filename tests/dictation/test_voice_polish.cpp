// Polishing through the real relay client against the fake relay server on 127.0.0.1.
#include "DictationFixture.h"

#include <QCryptographicHash>
#include <QTest>

namespace {

using Response = FakeRelayServer::Response;

// An absent text leaves the "text" key out of the JSON, while an empty QString still writes it as
// an empty string, so tests can send both shapes. The receipt id is fixed at "srv-1" and differs
// from the id the client generates.
QByteArray polishAnswer(const QString& state, qint64 deadline, std::optional<QString> text) {
    QJsonObject answer{
        {QStringLiteral("receipt"), QJsonObject{{QStringLiteral("id"), QStringLiteral("srv-1")},
                                                {QStringLiteral("state"), state},
                                                {QStringLiteral("deadline"), deadline}}}};
    if (text)
        answer.insert(QStringLiteral("text"), *text);
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

const QByteArray kReceipt = R"({"id":"srv-1","state":"delivered","deadline":1})";

// A world in polish mode whose transcript is "raw words". A test registers its own answer for
// /v1/polish before dictating; the confirmation route adds itself when that request arrives. The
// connected lambda keeps a pointer to this object, so it must stay where it was built.
struct PolishWorld : DictationWorld {
    // Empty until the first polish request arrives, which is why tests check for emptiness before
    // counting confirmations.
    QByteArray confirmPath;
    // Read when the polish request arrives, not at construction, so a test can replace it any time
    // before dictating.
    QList<Response> confirmAnswers{Response{200, kReceipt}};

    PolishWorld() : DictationWorld(true) {
        Setting::voiceMode.set(QStringLiteral("polish"), *relay.defaults);
        finals({QStringLiteral("raw words")});
        relay.serveAccount();
        // The confirmation's path names the client's id, known once the polish request arrived.
        QObject::connect(&relay.server, &FakeRelayServer::requestReceived, [this] {
            const FakeRelayServer::Request& last = relay.server.requests().constLast();
            // Logins, confirmations and other requests are ignored, and a second polish request
            // leaves the first confirmation path in place.
            if (last.path != "/v1/polish" || !confirmPath.isEmpty())
                return;
            const QString id =
                QJsonDocument::fromJson(last.body).object().value(QStringLiteral("id")).toString();
            confirmPath = "/v1/polish/" + id.toUtf8() + "/delivered";
            relay.server.on("POST", confirmPath, confirmAnswers);
        });
    }
    // Gives the body of the first polish request. Without one the object is empty, so its values
    // read as empty strings and comparisons fail instead of crashing.
    QJsonObject polishBody() const {
        for (const FakeRelayServer::Request& r : relay.server.requests())
            if (r.path == "/v1/polish")
                return QJsonDocument::fromJson(r.body).object();
        return {};
    }
    // With an empty history this is a default-constructed entry, so a test that needs the real one
    // first waits for it to exist.
    VoiceHistory stored() const { return local->history().value(0); }
};

} // namespace

class TestVoicePolish : public QObject {
    Q_OBJECT
private slots:
    void polishedStoredConfirmedAndDelivered() {
        PolishWorld w;
        QCoro::waitFor(w.local->add(QStringLiteral("Words")));
        // Only dictionary words that occur in the transcript are expected in "terms": "Words"
        // matches "raw words" despite its capital, "Absent" does not.
        QCoro::waitFor(w.local->add(QStringLiteral("Absent")));
        w.relay.server.on("POST", "/v1/polish",
                          Response{200, polishAnswer("ready", RelayWorld::kT0 + 60, "Polished.")});
        QVERIFY(w.dictate());
        // The path is still empty until the polish request arrives; the macro evaluates it anew on
        // each try, so the final value is used.
        QTRY_VERIFY(w.relay.server.count("POST", w.confirmPath) == 1);
        QTRY_COMPARE(w.stored().state, VoiceHistory::State::Delivered);

        const QJsonObject body = w.polishBody();
        const QString id = body.value(QStringLiteral("id")).toString();
        // 36 characters is a UUID without braces: 32 hex digits and 4 hyphens.
        QCOMPARE(id.size(), 36);
        QCOMPARE(id, id.toUpper());
        QCOMPARE(body.value(QStringLiteral("text")).toString(), QStringLiteral("raw words"));
        QCOMPARE(body.value(QStringLiteral("terms")).toArray(), QJsonArray{QStringLiteral("Words")});
        QCOMPARE(body.value(QStringLiteral("preferences")).toString(), QString());

        // The client has to confirm the exact text it received: lower-case hex SHA-256 over its
        // UTF-8 bytes. The count of 1 awaited above ensures that the loop below compares
        // something.
        const QByteArray digest = QCryptographicHash::hash("Polished.", QCryptographicHash::Sha256).toHex();
        for (const FakeRelayServer::Request& r : w.relay.server.requests())
            if (r.path == w.confirmPath)
                QCOMPARE(QJsonDocument::fromJson(r.body)
                             .object()
                             .value(QStringLiteral("digest"))
                             .toString()
                             .toUtf8(),
                         digest);
        const VoiceHistory entry = w.stored();
        QCOMPARE(entry.raw, QStringLiteral("raw words"));
        QCOMPARE(entry.result, std::optional<QString>(QStringLiteral("Polished.")));
        // The entry keeps the client's own id, the one in the confirmation path, not the server's
        // "srv-1".
        QCOMPARE(entry.receipt, std::optional<QString>(id));
        QCOMPARE(entry.owner, std::optional<QString>(QStringLiteral("user@example.com")));
        // Once delivery is confirmed the digest is dropped; failedConfirmationStillDelivers shows
        // it kept when confirmation fails.
        QVERIFY(!entry.digest);
        QTRY_COMPARE(w.c().text(), QStringLiteral("Polished."));
        QTRY_COMPARE(w.c().messageText().key,
                     QStringLiteral("{0}文字已保留，可复制或收起。")); // delivered: no field
        QVERIFY(w.c().canUseRawOnce());
    }

    // A hand-edited preference text over 2,000 bytes goes out cut to whole characters within the limits.
    void longPreferencesAreCut() {
        PolishWorld w;
        // 700 characters of 3 bytes make 2,100 bytes. The byte limit alone would leave 666
        // characters (1,998 bytes), so the expected 500 shows that a character limit applies as
        // well.
        Setting::voicePreferences.set(QStringLiteral("语").repeated(700), *w.relay.defaults);
        w.relay.server.on("POST", "/v1/polish",
                          Response{200, polishAnswer("ready", RelayWorld::kT0 + 60, "Polished.")});
        QVERIFY(w.dictate());
        QCOMPARE(w.polishBody().value(QStringLiteral("preferences")).toString(),
                 QStringLiteral("语").repeated(500));
    }

    // Refused results: the transcript comes back, nothing is stored or confirmed.
    void refusedResults_data() {
        QTest::addColumn<QByteArray>("answer");
        const qint64 now = qint64(RelayWorld::kT0);
        // The deadline must lie strictly after now: kT0 is refused here, while kT0 + 60 is
        // accepted in the other tests.
        QTest::newRow("deadline equal to now") << polishAnswer("ready", now, "Polished.");
        QTest::newRow("state other than ready") << polishAnswer("pending", now + 60, "Polished.");
        QTest::newRow("no text") << polishAnswer("ready", now + 60, std::nullopt);
        QTest::newRow("empty text") << polishAnswer("ready", now + 60, QString());
    }
    void refusedResults() {
        QFETCH(QByteArray, answer);
        PolishWorld w;
        w.relay.server.on("POST", "/v1/polish", Response{200, answer});
        QVERIFY(w.dictate());
        QCOMPARE(w.c().phase(), VoicePhase::Result);
        QCOMPARE(w.c().text(), QStringLiteral("raw words"));
        QCOMPARE(w.c().messageText().key, QStringLiteral("整理失败，未确认送达不扣费。{0}"));
        QCOMPARE(w.c().messageText().values, QStringList{tx("整理未完成；原文已保留。").displayString()});
        QCOMPARE(w.stored().state, VoiceHistory::State::Draft);
        QVERIFY(!w.stored().result);
        // The polish request did arrive, so the path is normally set and the count decides; the
        // emptiness check covers a run where no request was made.
        QVERIFY(w.confirmPath.isEmpty() || w.relay.server.count("POST", w.confirmPath) == 0);
    }

    // Logging out while the polish request runs: the client refuses the answer of another session.
    void sessionSwitch() {
        PolishWorld w;
        w.relay.server.on("POST", "/v1/polish",
                          Response::held(200, polishAnswer("ready", RelayWorld::kT0 + 60, "Polished.")));
        w.relay.server.on("POST", "/v1/auth/logout", Response{200, R"({"ok":true})"});
        // Recording and finishing are separate steps here because dictate() returns only once a
        // result is there, and this test has to act while polishing is under way.
        QVERIFY(w.record());
        w.c().finish();
        QTRY_COMPARE(w.c().phase(), VoicePhase::Organizing);
        QVERIFY(w.relay.server.waitForRequests(1));
        // The request must reach the server before logout, so that it belongs to the old session
        // and its answer arrives after that session has ended.
        QTRY_VERIFY(w.relay.server.count("POST", "/v1/polish") == 1);
        QVERIFY(QCoro::waitFor(w.relay.client->logout(std::nullopt)));
        QVERIFY(!w.relay.client->hasSession());
        w.relay.server.releaseHeld();
        QTRY_COMPARE(w.c().phase(), VoicePhase::Result);
        QCOMPARE(w.c().text(), QStringLiteral("raw words"));
        QCOMPARE(w.c().messageText().key, QStringLiteral("整理失败，未确认送达不扣费。{0}"));
        QCOMPARE(w.stored().state, VoiceHistory::State::Draft);
        QVERIFY(!w.stored().result);
    }

    // The history entry disappears between the polish request and its answer. The polished text
    // then has nowhere to be stored, so it is dropped, the transcript is shown and no delivery is
    // confirmed.
    void entryDeletedWhilePolishing() {
        PolishWorld w;
        w.relay.server.on("POST", "/v1/polish",
                          Response::held(200, polishAnswer("ready", RelayWorld::kT0 + 60, "Polished.")));
        QVERIFY(w.record());
        w.c().finish();
        QTRY_VERIFY(w.relay.server.count("POST", "/v1/polish") == 1);
        // The entry is written before the answer comes. Waiting for it matters, since stored() on
        // an empty history would supply the id of a default entry and nothing would be removed.
        QTRY_COMPARE(w.local->history().size(), 1);
        QSet<QUuid> ids;
        ids.insert(w.stored().id);
        QVERIFY(QCoro::waitFor(w.local->remove(ids)));
        // Released only after the removal has completed, so the answer is certain to find the
        // entry gone.
        w.relay.server.releaseHeld();
        QTRY_COMPARE(w.c().phase(), VoicePhase::Result);
        QCOMPARE(w.c().messageText().values,
                 QStringList{tx("原历史已删除或更新，整理结果未保存。").displayString()});
        QVERIFY(w.local->history().isEmpty());
        QCOMPARE(w.c().text(), QStringLiteral("raw words"));
        QVERIFY(w.confirmPath.isEmpty() || w.relay.server.count("POST", w.confirmPath) == 0);
    }

    // The confirmation fails: the entry stays "ready" with its digest and the polished text is still delivered.
    void failedConfirmationStillDelivers() {
        PolishWorld w;
        // Set before dictating, because the route copies these answers when the polish request
        // arrives.
        w.confirmAnswers = {Response{500, R"({"error":"down"})"}};
        w.relay.server.on("POST", "/v1/polish",
                          Response{200, polishAnswer("ready", RelayWorld::kT0 + 60, "Polished.")});
        QVERIFY(w.dictate());
        // The first condition keeps the count from running on an empty path while the polish
        // request is still outstanding.
        QTRY_VERIFY(!w.confirmPath.isEmpty() && w.relay.server.count("POST", w.confirmPath) == 1);
        QTRY_COMPARE(w.c().text(), QStringLiteral("Polished."));
        QTRY_COMPARE(w.c().messageText().key, QStringLiteral("{0}文字已保留，可复制或收起。"));
        const VoiceHistory entry = w.stored();
        QCOMPARE(entry.state, VoiceHistory::State::Ready);
        QCOMPARE(entry.result, std::optional<QString>(QStringLiteral("Polished.")));
        // 64 is the length of a SHA-256 digest in hex.
        QVERIFY(entry.digest && entry.digest->size() == 64);
    }
};

// Runs the tests under QCoreApplication: the event loop that the network and the waiting macros
// need, without a display.
QTEST_GUILESS_MAIN(TestVoicePolish)
#include "test_voice_polish.moc"
