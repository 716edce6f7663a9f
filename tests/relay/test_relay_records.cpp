/*
 * Tests how the relay records are read from and written to JSON, and what text a relay error
 * shows. Table rows name a record type, its JSON and the expected error part; strictDecoding hands
 * them to decodeError, which parses the text and picks the matching decoder. Other tests look at
 * decoded values, where an absent list must differ from an empty one, and at round trips through
 * toJson, where 64-bit numbers must survive. The interface language is set once at the start,
 * because the error texts depend on it; the one test that changes it sets it back.
 */
#include "l10n/Localization.h"
#include "relay/RelayError.h"
#include "relay/RelayRecords.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Text that does not parse gives an empty object here, since a failed QJsonDocument is null and
// its object() is empty. A typo in a row's JSON therefore shows up as a decoder's answer to {},
// not as a parse error.
QJsonValue parse(const QByteArray& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// Decodes text as the named record; "" on success, else the error's description.
QString decodeError(const QString& type, const QByteArray& text) {
    const QJsonValue v = parse(text);
    // Each fromJson returns a different result type, so the lambda is generic; it needs just a
    // test for success and an error with a description.
    auto describe = [](const auto& r) { return r ? QString() : r.error().description; };
    if (type == "session")
        return describe(RelaySession::fromJson(v));
    if (type == "account")
        return describe(RelayAccount::fromJson(v));
    if (type == "device")
        return describe(RelayDevice::fromJson(v));
    if (type == "task")
        return describe(RelayTask::fromJson(v));
    if (type == "ok")
        return describe(RelayOK::fromJson(v));
    if (type == "published")
        return describe(RelayPublished::fromJson(v));
    // This text is not empty and contains none of the expected parts, so a row with a mistyped
    // type name fails whether it expects success or an error.
    return QStringLiteral("unknown type");
}

// Left without its closing brace so that a row can append "}" or further keys and then close the
// object. The same holds for kDevice.
const QByteArray kAccount = R"({"email":"a@b.c","freeTokens":10,"balanceMicroCNY":5,"localTest":false)";
const QByteArray kDevice = R"({"id":"d","name":"n","platform":"linux","role":"desktop","seen":1,"version":2)";

} // namespace

class TestRelayRecords : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    void strictDecoding_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // empty: decodes; otherwise a part of the error text

        QTest::newRow("account") << "account" << kAccount + "}"
                                 << "";
        // A null resetsAt is accepted like an absent one, and neither list has to be present.
        QTest::newRow("account null resetsAt, no ledger or orders")
            << "account" << kAccount + R"(,"resetsAt":null})"
            << "";
        QTest::newRow("account without localTest")
            << "account" << QByteArray(R"({"email":"a","freeTokens":1,"balanceMicroCNY":1})")
            << "RelayAccount.localTest: required key missing";
        // A number in quotes is not converted: the decoder refuses "1" where it wants 1, and the
        // error names the field.
        QTest::newRow("account balance as a string")
            << "account"
            << QByteArray(R"({"email":"a","freeTokens":1,"balanceMicroCNY":"1","localTest":true})")
            << "RelayAccount.balanceMicroCNY";
        // The error path carries the index of the bad entry, so the first ledger entry is reported
        // as ledger[0].
        QTest::newRow("account ledger entry without amount")
            << "account" << kAccount + R"(,"ledger":[{"id":"e","kind":"k","at":1}]})"
            << "RelayAccount.ledger[0].amountMicroCNY";
        // The adjacent literals join into one text. The row also shows that an amount may be
        // negative and that an unknown key, here "extra", is ignored.
        QTest::newRow("account full")
            << "account"
            << kAccount + R"(,"ledger":[{"id":"e","kind":"k","at":1,"amountMicroCNY":-3,"inputTokens":4,)"
                          R"("priceVersion":"v"}],"orders":[{"id":"o","state":"paid","created":1,)"
                          R"("amountMicroCNY":2,"unusedMicroCNY":1}],"extra":true})"
            << "";
        // This is 2^63 - 1. A double cannot hold it, so this row and the next one, 2^63, mark the
        // exact edge: the first decodes, the second is refused rather than rounded or wrapped.
        QTest::newRow("account 64-bit maximum")
            << "account"
            << QByteArray(
                   R"({"email":"a","freeTokens":9223372036854775807,"balanceMicroCNY":0,"localTest":true})")
            << "";
        QTest::newRow("account beyond 64 bits")
            << "account"
            << QByteArray(
                   R"({"email":"a","freeTokens":9223372036854775808,"balanceMicroCNY":0,"localTest":true})")
            << "RelayAccount.freeTokens";
        QTest::newRow("device tasks null") << "device" << kDevice + R"(,"tasks":null})"
                                           << "";
        QTest::newRow("device tasks empty") << "device" << kDevice + R"(,"tasks":[]})"
                                            << "";
        QTest::newRow("device controlReady as a string") << "device" << kDevice + R"(,"controlReady":"true"})"
                                                         << "RelayDevice.controlReady";
        QTest::newRow("device without platform")
            << "device" << QByteArray(R"({"id":"d","name":"n","role":"desktop","seen":1,"version":2})")
            << "RelayDevice.platform: required key missing";
        // The task lacks "updated". Its error comes up through the device decoder, which puts its
        // own path, tasks[0], in front.
        QTest::newRow("device with a bad task")
            << "device" << kDevice + R"(,"tasks":[{"id":"t","name":"n","project":"p","state":"s"}]})"
            << "RelayDevice.tasks[0].updated";
        QTest::newRow("session with an extra key")
            << "session" << QByteArray(R"({"token":"t","email":"e","expires":5,"endpoint":"x","more":1})")
            << "";
        // A fraction is an error; 5.5 is not cut down to 5.
        QTest::newRow("session expires with a fraction")
            << "session" << QByteArray(R"({"token":"t","email":"e","expires":5.5,"endpoint":"x"})")
            << "RelaySession.expires";
        QTest::newRow("session expires as a string")
            << "session" << QByteArray(R"({"token":"t","email":"e","expires":"5","endpoint":"x"})")
            << "RelaySession.expires";
        // A device may be left out of a session, but when the key is there its value must have the
        // right type.
        QTest::newRow("session device of the wrong type")
            << "session" << QByteArray(R"({"token":"t","email":"e","expires":5,"endpoint":"x","device":3})")
            << "RelaySession.device";
        // The one row that goes through the array branch of parse, so that the decoder itself gets
        // to refuse a value that is not an object.
        QTest::newRow("session that is an array") << "session" << QByteArray("[]") << "expected an object";
        QTest::newRow("ok empty") << "ok" << QByteArray("{}") << "";
        QTest::newRow("ok as a number") << "ok" << QByteArray(R"({"ok":1})") << "OK.ok";
        QTest::newRow("published without version") << "published" << QByteArray("{}") << "Published.version";
    }
    void strictDecoding() {
        QFETCH(QString, type);
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        const QString got = decodeError(type, json);
        // Success needs its own branch: every string contains the empty string, so contains()
        // would accept any error for a row that expects none.
        if (error.isEmpty())
            QVERIFY2(got.isEmpty(), qPrintable(got));
        else
            QVERIFY2(got.contains(error), qPrintable(got));
    }

    void decodedValues() {
        const auto account = RelayAccount::fromJson(parse(kAccount + R"(,"resetsAt":null})"));
        QVERIFY(account);
        QCOMPARE(account->resetsAt, std::nullopt);
        QCOMPARE(account->ledger, std::nullopt);
        QCOMPARE(account->orders, std::nullopt);
        // An absent ledger must not compare equal to an empty one, so code that reads the account
        // can tell "not sent" from "no entries".
        QVERIFY(account->ledger != std::optional<QList<RelayEntry>>(QList<RelayEntry>()));

        const auto empty = RelayDevice::fromJson(parse(kDevice + R"(,"tasks":[]})"));
        QVERIFY(empty && empty->tasks && empty->tasks->isEmpty());
        const auto none = RelayDevice::fromJson(parse(kDevice + "}"));
        QVERIFY(none && !none->tasks);

        // No key of this record is required, so {} decodes and each of the four members tests
        // false.
        const auto ok = RelayOK::fromJson(parse("{}"));
        QVERIFY(ok && !ok->ok && !ok->sent && !ok->localTest && !ok->configured);
    }

    // A session without a device is written with exactly four keys, and reads back equal.
    void sessionEncoding() {
        // The quote inside the token has to be escaped in the JSON, or the text would not read
        // back as the same session.
        RelaySession session{QStringLiteral("tok\"en"), QStringLiteral("a@b.c"), 1'700'000'000, std::nullopt,
                             QStringLiteral("https://relay.example/")};
        const QJsonObject four = QJsonDocument::fromJson(session.toJson()).object();
        // QJsonObject returns its keys sorted, so the expected list is alphabetical whatever order
        // toJson inserts them in.
        QCOMPARE(four.keys(), (QStringList{"email", "endpoint", "expires", "token"}));
        QCOMPARE(RelaySession::fromJsonBytes(session.toJson()).value(), session);

        session.device = QStringLiteral("dev");
        // The largest 64-bit value catches a detour through double: it would be rounded up to
        // 2^63, and the session read back would not be equal.
        session.expires = std::numeric_limits<qint64>::max();
        const QJsonObject five = QJsonDocument::fromJson(session.toJson()).object();
        QCOMPARE(five.size(), 5);
        QCOMPARE(RelaySession::fromJsonBytes(session.toJson()).value(), session);
    }

    // A task entry always carries its five keys, with the right JSON types, even when empty.
    void taskEncoding() {
        const QJsonObject empty = RelayTask{}.toJson();
        QCOMPARE(empty.keys(), (QStringList{"id", "name", "project", "state", "updated"}));
        QVERIFY(empty.value("id").isString() && empty.value("updated").isDouble());
        const RelayTask task{"i", "n", "/p", "finished", std::numeric_limits<qint64>::max()};
        const QByteArray bytes = QJsonDocument(task.toJson()).toJson(QJsonDocument::Compact);
        // Looks at the written digits themselves, because a number stored as a double would
        // already have lost its last digits in the bytes.
        QVERIFY2(bytes.contains("9223372036854775807"), bytes.constData());
        QCOMPARE(RelayTask::fromJson(QJsonDocument::fromJson(bytes).object()).value(), task);
    }

    void errorTexts() {
        QCOMPARE(RelayError::invalidURL().description(),
                 QString::fromUtf8("请使用 HTTPS 服务地址；本机测试可用 localhost。"));
        QCOMPARE(RelayError::login().description(), QString::fromUtf8("请登录 Marlune。"));
        // Text given to rejected or http is shown as it came, markup included; it is neither
        // translated nor escaped here.
        QCOMPARE(RelayError::rejected("as given").description(), QStringLiteral("as given"));
        QCOMPARE(RelayError::http(400, "<b>service</b>").description(), QStringLiteral("<b>service</b>"));
        QCOMPARE(RelayError::http(400, "x").status(), 400);
        // The fixed texts follow the interface language each time they are read.
        L10n::applyPreference(QStringLiteral("en"));
        QCOMPARE(RelayError::login().description(), QStringLiteral("Please sign in to Marlune."));
        // Puts back the language chosen in initTestCase, which the Chinese texts above rely on.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
    }
};

QTEST_GUILESS_MAIN(TestRelayRecords)
#include "test_relay_records.moc"
