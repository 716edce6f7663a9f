// The bridge's contract, verb by verb: what the runner passes and what the caller relies on in the answer.
#include "BridgeFixture.h"
#include "codex/CodexRecords.h"

#include <QTest>

using namespace bridgefixture;

namespace {

// The rename row in verbs_data repeats this id by hand inside a raw string, so change both
// together. That row compares the echo only with its own input and would not notice a mismatch.
const QString kThread = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Called afresh for a row's input and again for its receipt, so its fields must stay constant: a
// generated id here would make the receipt's requestId and digest disagree with the request sent.
QByteArray sendRequest() {
    CodexSendRequest request{kThread, QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7"),
                             QStringLiteral("继续 please"), std::nullopt,
                             QList<ReplyAttachment>{{"a.png", "/tmp/a.png", true, "ab12"}}};
    return request.toJson();
}

// Parses the bytes back and takes the ids and digest from the parsed request, so the receipt
// follows whatever sendRequest holds. The bytes must parse as a request, since the result is
// dereferenced directly.
QJsonObject receiptFor(const QByteArray& requestBytes) {
    const CodexSendRequest request = *CodexSendRequest::fromJsonBytes(requestBytes);
    return QJsonObject{{"threadId", request.threadId},
                       {"requestId", request.requestId},
                       {"sha256", request.digest()},
                       {"state", "confirmed"},
                       {"turnId", "turn-9"}};
}

// The half second in observedAt matters: a decoder that cut it to 1765700000 would fail the
// comparison in verbs. The single limits window is what makes the decoded limits non-empty.
QJsonObject snapshot() {
    return QJsonObject{
        {"observedAt", 1765700000.5},
        {"hasMore", false},
        {"threads",
         QJsonArray{QJsonObject{{"id", kThread}, {"name", "n"}, {"cwd", "/w"}, {"state", "working"}}}},
        {"limits", QJsonObject{{"codex", QJsonObject{{"windows",
                                                      QJsonArray{QJsonObject{{"remainingPercent", 80},
                                                                             {"durationMinutes", 300},
                                                                             {"resetsAt", 1765710000}}}}}}}}};
}

QJsonObject answer(const QString& turn) {
    return QJsonObject{{"id", "m1"}, {"turnId", turn}, {"text", "done"}};
}

} // namespace

// Qt Test pairs verbs with verbs_data by name and runs verbs once per row, so a new bridge verb
// needs a row and, unless it answers with a send receipt, its own branch.
class TestCodexBridgeContract : public QObject {
    Q_OBJECT
private slots:
    void verbs_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input"); // empty: no input
        QTest::addColumn<QJsonObject>("behaviour");

        // insert replaces the value of an existing key, so this copy keeps the thread and
        // observedAt and loses only its limits, the one difference verbs expects between the two
        // snapshot rows.
        QJsonObject tasks = snapshot();
        tasks.insert("limits", QJsonObject{});
        const QByteArray rename = R"({"threadId":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"新名字"})";
        QTest::newRow("full snapshot")
            << QStringList{} << QByteArray() << QJsonObject{{"stdout", snapshot()}};
        QTest::newRow("--tasks") << QStringList{"--tasks"} << QByteArray() << QJsonObject{{"stdout", tasks}};
        QTest::newRow("--connection")
            << QStringList{"--connection", kThread} << QByteArray()
            << QJsonObject{{"stdout", QJsonObject{{"id", kThread}, {"state", "owner_unavailable"}}}};
        QTest::newRow("--thread")
            << QStringList{"--thread", kThread} << QByteArray()
            << QJsonObject{{"stdout", QJsonObject{{"detail", QJsonObject{{"id", kThread},
                                                                         {"name", "n"},
                                                                         {"updatedAt", 5},
                                                                         {"latestTurnId", "turn-1"},
                                                                         {"latestTurnStatus", "completed"},
                                                                         {"answer", answer("turn-1")}}}}}};
        // The same turn id stands in the progress, its message and its answer, because verbs
        // checks that they agree.
        QTest::newRow("--thread --progress")
            << QStringList{"--thread", kThread, "--progress"} << QByteArray()
            << QJsonObject{
                   {"stdout", QJsonObject{{"progress", QJsonObject{{"id", kThread},
                                                                   {"turnId", "turn-2"},
                                                                   {"state", "working"},
                                                                   {"updatedAt", 6},
                                                                   {"messages", QJsonArray{answer("turn-2")}},
                                                                   {"answer", answer("turn-2")}}}}}};
        // No fixed stdout here: the fake hands back what it read, which lets verbs check that the
        // new name survives the trip in both directions.
        QTest::newRow("--rename") << QStringList{"--rename"} << rename << QJsonObject{{"echoStdin", true}};
        QTest::newRow("--send") << QStringList{"--send"} << sendRequest()
                                << QJsonObject{{"stdout", receiptFor(sendRequest())}};
        QTest::newRow("--verify-send") << QStringList{"--verify-send"} << sendRequest()
                                       << QJsonObject{{"stdout", receiptFor(sendRequest())}};
    }
    void verbs() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QJsonObject, behaviour);
        // The scenario is keyed by the arguments joined with spaces, so "--thread <id>" and
        // "--thread <id> --progress" get separate answers.
        setScenario({{arguments.join(' '), behaviour}});
        const auto result = run(arguments, input.isEmpty() ? std::nullopt : std::optional<QByteArray>(input));
        // The message expression may be evaluated even when the check passes, so error() is
        // reached only when there is no result.
        QVERIFY2(result, qPrintable(result ? QString() : result.error().description));
        const QByteArray out = result.value();

        // What the bridge was given.
        const QJsonObject seen = runs().value(0);
        // The recorded argv begins with the fake bridge's own path, followed by the arguments in
        // order; an extra, missing or swapped one fails the comparison.
        QJsonArray expectedArgv{fakeBridge()};
        for (const QString& a : arguments)
            expectedArgv.append(a);
        QCOMPARE(seen.value("argv").toArray(), expectedArgv);
        QCOMPARE(seen.value("stdin").toString().toUtf8(), input);
        // The text compared above is empty both for no input and for an empty pipe. The kind of
        // stdin tells them apart.
        QCOMPARE(seen.value("stdinKind").toString(),
                 input.isEmpty() ? QStringLiteral("null") : QStringLiteral("fifo"));

        // What the caller relies on.
        const QString verb = arguments.value(0);
        // value(0) on an empty list gives an empty string instead of asserting, which brings the
        // row without arguments here.
        if (verb.isEmpty() || verb == QLatin1String("--tasks")) {
            const auto decoded = CodexSnapshot::fromJsonBytes(out);
            QVERIFY(decoded);
            QCOMPARE(decoded->observedAt, 1765700000.5);
            QCOMPARE(decoded->threads.value(0).id, kThread);
            // Comparing two booleans checks both directions: limits must be empty for --tasks and
            // present for the full snapshot.
            QCOMPARE(decoded->limits.isEmpty(), verb == QLatin1String("--tasks"));
        } else if (verb == QLatin1String("--connection")) {
            const QJsonObject reply = json(out);
            QCOMPARE(reply.value("id").toString(), kThread);
            QVERIFY(QStringList({"ready", "owner_unavailable", "desktop_unavailable"})
                        .contains(reply.value("state").toString()));
        } else if (verb == QLatin1String("--thread") && arguments.size() == 2) {
            // Two arguments mean the plain form; with --progress there are three, and the next
            // branch reads "progress" instead of "detail".
            const auto detail = CodexDetail::fromJson(json(out).value("detail"));
            QVERIFY(detail);
            QCOMPARE(detail->id, kThread);
        } else if (verb == QLatin1String("--thread")) {
            const auto progress = CodexProgress::fromJson(json(out).value("progress"));
            QVERIFY(progress);
            QCOMPARE(progress->id, kThread);
            for (const CodexAnswer& m : progress->messages)
                QCOMPARE(m.turnId, progress->turnId);
            QCOMPARE(progress->answer->turnId, progress->turnId);
        } else if (verb == QLatin1String("--rename")) {
            // Compared as parsed objects, so key order and spacing in the echo do not matter.
            QCOMPARE(json(out), json(input));
        } else {
            // Both --send and --verify-send end here. The digest is recomputed from the input
            // bytes, tying the receipt to the content of the request as well as its ids.
            const auto receipt = CodexSendReceipt::fromJsonBytes(out);
            const auto request = CodexSendRequest::fromJsonBytes(input);
            QVERIFY(receipt && request);
            QCOMPARE(receipt->threadId, request->threadId);
            QCOMPARE(receipt->requestId, request->requestId);
            QCOMPARE(receipt->sha256, request->digest());
        }
    }
};

QTEST_GUILESS_MAIN(TestCodexBridgeContract)
#include "test_codex_bridge_contract.moc"
