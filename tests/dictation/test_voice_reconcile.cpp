// Settling a polished dictation's delivery afterwards, through the real relay client against the fake relay
// server on 127.0.0.1 and the real voice store in a folder of its own.
#include "DictationFixture.h"

#include <QTest>

// The test table passes Edit values through Qt's metatype system. The alias below names this same
// function type, so this one declaration covers it. The macro specialises a Qt template and has to
// stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(std::function<void(VoiceHistory&)>)

namespace {

using Response = FakeRelayServer::Response;
using Edit = std::function<void(VoiceHistory&)>;

const QUuid kEntry(QStringLiteral("{6f1f8d8e-0c53-4c1e-9b8e-2a5f3c1d7e01}"));
// No test derives the digest from the result text. answers() only expects this same string as the
// single field of the POST body.
const QString kDigest(64, QLatin1Char('a'));

// The text field has three forms: a value, an explicit JSON null, or no field at all. nullText
// counts only when text is empty.
QByteArray lookup(const QString& state, qint64 deadline, std::optional<QString> text, bool nullText = false) {
    QJsonObject answer{
        {QStringLiteral("receipt"), QJsonObject{{QStringLiteral("id"), QStringLiteral("srv-1")},
                                                {QStringLiteral("state"), state},
                                                {QStringLiteral("deadline"), deadline}}}};
    if (text)
        answer.insert(QStringLiteral("text"), *text);
    else if (nullText)
        answer.insert(QStringLiteral("text"), QJsonValue::Null);
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

// A signed-in world with one entry that can be settled; each test then breaks or delays one part
// of it. The id srv-1 in the entry's receipt also appears in both paths and in the answer built by
// lookup(), so these change together.
struct ReconcileWorld : DictationWorld {
    // Deadlines in the answers are set against this time: kNow + 60 is still open, while kNow
    // itself already counts as over.
    static constexpr qint64 kNow = qint64(RelayWorld::kT0);
    const QByteArray get = "/v1/polish/srv-1";
    const QByteArray post = "/v1/polish/srv-1/delivered";
    VoiceHistory entry;

    ReconcileWorld() : DictationWorld(true) {
        relay.serveAccount();
        relay.server.on("POST", post, Response{200, R"({"id":"srv-1","state":"delivered","deadline":1})"});
        entry.id = kEntry;
        entry.at = 800'000'000;
        entry.raw = QStringLiteral("raw words");
        entry.result = QStringLiteral("Polished.");
        entry.state = VoiceHistory::State::Ready;
        entry.receipt = QStringLiteral("srv-1");
        // Owner and endpoint have to match the current login; preconditions() changes each in turn
        // and expects a refusal.
        entry.owner = QStringLiteral("user@example.com");
        entry.endpoint = relay.server.endpoint();
        entry.digest = kDigest;
    }
    // Stores the entry as the history page would hold it.
    void put(const VoiceHistory& stored) {
        // The fixture's copy follows the stored one, because reconcile() below sends this copy. A
        // failed store ends the run with qFatal, since a QVERIFY in a helper would only return
        // from the helper and let the test go on.
        entry = stored;
        if (!QCoro::waitFor(local->update(stored)))
            qFatal("the entry was not stored");
    }
    // value(0) gives a default entry when the history is empty, so a lost entry shows up as a
    // failed comparison and not as a crash.
    VoiceHistory stored() const { return local->history().value(0); }
    RelayResult<void> reconcile() { return QCoro::waitFor(c().reconcile(entry)); }
    int requests() const { return int(relay.server.requests().size()); }
    // Success becomes the empty string, which lets a row of the answers table state "no failure"
    // as QString().
    QString failure(const RelayResult<void>& result) const {
        return result ? QString() : result.error().description();
    }
};

} // namespace

// The tests follow one path: check the entry locally, GET the receipt, compare state, text and
// deadline, POST the digest if the delivery can still be confirmed, write the new state with the
// digest cleared, then GET the account. Each test stops or disturbs this path at a different point
// and checks what was sent and what the store holds.
class TestVoiceReconcile : public QObject {
    Q_OBJECT
private slots:
    // Nothing is asked with an entry the current login cannot settle.
    void preconditions_data() {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<bool>("signedOut");
        // Each row spoils one condition of an otherwise valid entry, so a refusal can be traced to
        // that condition alone.
        QTest::newRow("other account")
            << Edit([](VoiceHistory& e) { e.owner = QStringLiteral("x@example.com"); }) << false;
        QTest::newRow("other endpoint")
            << Edit([](VoiceHistory& e) { e.endpoint = QStringLiteral("http://127.0.0.1:1"); }) << false;
        QTest::newRow("no receipt") << Edit([](VoiceHistory& e) { e.receipt.reset(); }) << false;
        QTest::newRow("no owner") << Edit([](VoiceHistory& e) { e.owner.reset(); }) << false;
        QTest::newRow("no endpoint") << Edit([](VoiceHistory& e) { e.endpoint.reset(); }) << false;
        QTest::newRow("no result") << Edit([](VoiceHistory& e) { e.result.reset(); }) << false;
        QTest::newRow("no digest") << Edit([](VoiceHistory& e) { e.digest.reset(); }) << false;
        QTest::newRow("signed out") << Edit([](VoiceHistory&) {}) << true;
        // Each of these would alter the request path if it were put in as the receipt:
        // "../account" after /v1/polish/ resolves to /v1/account, and an empty one leaves no id.
        // They must be refused before any request. The lambda may keep the bare pointer because
        // string literals live for the whole run.
        for (const char* receipt : {"/", ".", "..", "", "a/b", "../account"})
            QTest::newRow(qPrintable(QStringLiteral("receipt \"%1\"").arg(QLatin1String(receipt))))
                << Edit([receipt](VoiceHistory& e) { e.receipt = QString::fromLatin1(receipt); }) << false;
    }
    void preconditions() {
        QFETCH(Edit, edit);
        QFETCH(bool, signedOut);
        ReconcileWorld w;
        VoiceHistory e = w.entry;
        edit(e);
        w.put(e);
        if (signedOut) {
            w.relay.server.on("POST", "/v1/auth/logout", Response{200, R"({"ok":true})"});
            QVERIFY(QCoro::waitFor(w.relay.client->logout(std::nullopt)));
        }
        // Counted after the logout, so that a request made by signing out is not charged to
        // reconcile().
        const int before = w.requests();
        const RelayResult<void> result = w.reconcile();
        QCOMPARE(w.failure(result), tx("请用原账号核对这条送达记录。").displayString());
        QCOMPARE(w.requests(), before);
        QCOMPARE(w.stored(), e);
    }

    // The service's answer decides what is sent and written.
    void answers_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("posts");
        // "<decoding>" is a marker, not a message: answers() then checks the kind of the error
        // instead of its text.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("state"); // empty: the entry is unchanged
        const qint64 now = ReconcileWorld::kNow;
        const QString differs = tx("结果不一致，未重复确认。").displayString();
        QTest::newRow("ready, same text")
            << lookup("ready", now + 60, "Polished.") << 1 << QString() << "delivered";
        // The deadline is exclusive. With deadline equal to now nothing is posted, yet the entry
        // is still settled: its state stays "ready" and its digest is cleared.
        QTest::newRow("ready, deadline is now")
            << lookup("ready", now, "Polished.") << 0 << QString() << "ready";
        // The state decides before the deadline does: although 60 remain and the text matches,
        // nothing is confirmed.
        QTest::newRow("expired") << lookup("expired", now + 60, "Polished.") << 0 << QString() << "expired";
        QTest::newRow("ready, other text")
            << lookup("ready", now + 60, "Other.") << 0 << differs << QString();
        // A missing text, like the null one below, counts as a different text and not as a
        // malformed answer.
        QTest::newRow("ready, no text")
            << lookup("ready", now + 60, std::nullopt) << 0 << differs << QString();
        QTest::newRow("ready, null text")
            << lookup("ready", now + 60, std::nullopt, true) << 0 << differs << QString();
        // Here the receipt id and the text are fine, but the state name is not acceptable. The
        // whole answer is refused, so such a name never reaches the store.
        QTest::newRow("state with a slash")
            << lookup("a/b", now + 60, "Polished.") << 0 << "<decoding>" << QString();
        QTest::newRow("state of 40 characters")
            << lookup(QString(40, QLatin1Char('x')), now + 60, "Polished.") << 0 << "<decoding>" << QString();
        QTest::newRow("state missing")
            << QByteArray(R"({"receipt":{"id":"srv-1","deadline":1},"text":"Polished."})") << 0
            << "<decoding>" << QString();
    }
    void answers() {
        QFETCH(QByteArray, answer);
        QFETCH(int, posts);
        QFETCH(QString, failure);
        QFETCH(QString, state);
        ReconcileWorld w;
        w.put(w.entry);
        w.relay.server.on("GET", w.get, Response{200, answer});
        const RelayResult<void> result = w.reconcile();
        if (failure == "<decoding>")
            QVERIFY(!result && result.error().kind() == RelayFailure::Kind::Decoding);
        else
            QCOMPARE(w.failure(result), failure);
        QCOMPARE(w.relay.server.count("GET", w.get), 1);
        QCOMPARE(w.relay.server.count("POST", w.post), posts);
        if (posts == 1) {
            // Request 0 is the lookup, so the confirmation has to be request 1, ahead of the
            // account refresh.
            const FakeRelayServer::Request& sent = w.relay.server.requests().at(1);
            QCOMPARE(sent.path, w.post);
            QCOMPARE(QJsonDocument::fromJson(sent.body).object(),
                     (QJsonObject{{QStringLiteral("digest"), kDigest}}));
        }
        // A refused answer leaves the digest in place as well, and the account is not refreshed
        // because nothing was settled.
        if (state.isEmpty()) {
            QCOMPARE(w.stored(), w.entry);
            QCOMPARE(w.relay.server.count("GET", "/v1/account"), 0);
            return;
        }
        // Settling may touch only the state and the digest. Comparing whole entries catches a
        // change to any other compared field.
        VoiceHistory expected = w.entry;
        expected.state = *VoiceHistory::State::fromName(state);
        expected.digest.reset();
        QCOMPARE(w.stored(), expected);
        QCOMPARE(w.relay.server.count("GET", "/v1/account"), 1); // the account was refreshed
        // The store reads back what it wrote, a state taken from the service included.
        VoiceLocal again(w.folder, w.relay.defaults.get());
        QVERIFY(again.available());
        QCOMPARE(again.history().value(0), expected);
        // Without its digest the entry can no longer be confirmed.
        w.entry = expected;
        const int before = w.requests();
        QCOMPARE(w.failure(w.reconcile()), tx("请用原账号核对这条送达记录。").displayString());
        QCOMPARE(w.requests(), before);
    }

    // The login ends while the confirmation is on its way: the answer is refused and nothing is written.
    void logoutWhileConfirming() {
        ReconcileWorld w;
        w.put(w.entry);
        w.relay.server.on("GET", w.get,
                          Response{200, lookup("ready", ReconcileWorld::kNow + 60, "Polished.")});
        // Takes the place of the immediate answer from the constructor, so the POST stays open
        // until releaseHeld().
        w.relay.server.on("POST", w.post,
                          Response::held(200, R"({"id":"srv-1","state":"delivered","deadline":1})"));
        w.relay.server.on("POST", "/v1/auth/logout", Response{200, R"({"ok":true})"});
        QCoro::Task<RelayResult<void>> running = w.c().reconcile(w.entry);
        // Waiting for the POST puts the logout after the lookup has been accepted and before the
        // confirmation is answered. An earlier logout would test a different step.
        QTRY_COMPARE(w.relay.server.count("POST", w.post), 1);
        QVERIFY(QCoro::waitFor(w.relay.client->logout(std::nullopt)));
        w.relay.server.releaseHeld();
        const RelayResult<void> result = QCoro::waitFor(std::move(running));
        // The server's answer is a 200, but it arrives after the login it was asked under has
        // ended, so the call reports a login error.
        QVERIFY(!result && result.error().is(RelayError::Kind::Login));
        QCOMPARE(w.stored(), w.entry);
    }

    // The entry changes while the service is asked: the write is skipped, the account still refreshed.
    void entryEditedMeanwhile() {
        ReconcileWorld w;
        w.put(w.entry);
        w.relay.server.on("GET", w.get,
                          Response::held(200, lookup("ready", ReconcileWorld::kNow + 60, "Polished.")));
        QCoro::Task<RelayResult<void>> running = w.c().reconcile(w.entry);
        // The lookup must have reached the server before the edit; the held answer then keeps the
        // call waiting while the store changes.
        QTRY_COMPARE(w.relay.server.count("GET", w.get), 1);
        VoiceHistory edited = w.entry;
        edited.raw = QStringLiteral("edited words");
        // Written straight to the store, not with put(), which would also change w.entry, the copy
        // given to the running call.
        QVERIFY(QCoro::waitFor(w.local->update(edited)));
        w.relay.server.releaseHeld();
        QVERIFY(QCoro::waitFor(std::move(running)));
        // The confirmation is still sent, because the service's text matches the result in the
        // copy the call was given. Only the local write is dropped.
        QCOMPARE(w.relay.server.count("POST", w.post), 1);
        QCOMPARE(w.stored(), edited);
        QCOMPARE(w.relay.server.count("GET", "/v1/account"), 1);
    }

    // A failed refresh is reported, but the entry was settled before it.
    void refreshFails() {
        ReconcileWorld w;
        w.put(w.entry);
        w.relay.server.on("GET", w.get,
                          Response{200, lookup("ready", ReconcileWorld::kNow + 60, "Polished.")});
        w.relay.server.on("GET", "/v1/account", Response{500, R"({"error":"down"})"});
        const RelayResult<void> result = w.reconcile();
        QVERIFY(!result);
        QCOMPARE(w.stored().state, VoiceHistory::State::Delivered);
        // The cleared digest shows that the whole write went through, so the error concerns the
        // refresh alone.
        QVERIFY(!w.stored().digest);
    }

    // One confirmation per entry: a second press while the first runs sends nothing.
    void twoCallsAtOnce() {
        ReconcileWorld w;
        w.put(w.entry);
        w.relay.server.on("GET", w.get,
                          Response::held(200, lookup("ready", ReconcileWorld::kNow + 60, "Polished.")));
        QSignalSpy changed(w.controller.get(), &VoiceController::changed);
        QCoro::Task<RelayResult<void>> first = w.c().reconcile(w.entry);
        // No event loop runs between the call and this check, so the id must be in the set before
        // the call first waits. That is what lets a second call see it.
        QVERIFY(w.c().reconciling().contains(kEntry));
        QVERIFY(!changed.isEmpty());
        QTRY_COMPARE(w.relay.server.count("GET", w.get), 1);
        // The second call succeeds at once while the first is still held; it neither waits for it
        // nor reports an error.
        QVERIFY(QCoro::waitFor(w.c().reconcile(w.entry)));
        w.relay.server.releaseHeld();
        QVERIFY(QCoro::waitFor(std::move(first)));
        // The id has to leave the set when the call ends, or the entry would count as busy from
        // then on.
        QVERIFY(w.c().reconciling().isEmpty());
        QCOMPARE(w.relay.server.count("GET", w.get), 1);
        QCOMPARE(w.relay.server.count("POST", w.post), 1);
        QCOMPARE(w.stored().state, VoiceHistory::State::Delivered);
        // The panel's state is untouched throughout.
        QCOMPARE(w.c().phase(), VoicePhase::Idle);
        QVERIFY(w.c().text().isEmpty());
    }
};

// No widgets are used, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestVoiceReconcile)
#include "test_voice_reconcile.moc"
