/*
 * Checks the Codex records in both directions: JSON decoded into typed records or refused with an
 * error that names the path, and records written back as JSON text. The strict decoding rows go
 * through parse() and decodeError(), which reduce the different result types to one string; the
 * other decoding tests call the decoders directly and look at values, shared storage or exact
 * bytes. Further tests cover what is derived from a decoded or hand-built record: mood, window
 * label, reply support, digest and error text. The app language is shared by the whole process,
 * and the label and error texts depend on it, so it is set before the first test and put back by
 * the one test that changes it.
 */
#include "codex/CodexRecords.h"
#include "l10n/Localization.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Text that does not parse gives a null document, which is no array, so it comes back here as an
// empty object. A typing slip in a row's JSON therefore shows up as a missing required key and not
// as a syntax error. Arrays are passed through as arrays so that a decoder can be given something
// other than an object.
QJsonValue parse(const QByteArray& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// Decodes text as the named record; "" on success, else the error's description.
QString decodeError(const QString& type, const QByteArray& text) {
    const QJsonValue v = parse(text);
    // Generic because the decoders return results of different types. The error is read only when
    // the result holds no value, so success always maps to the empty string that strictDecoding()
    // looks for.
    auto describe = [](const auto& r) { return r ? QString() : r.error().description; };
    if (type == "task")
        return describe(CodexTask::fromJson(v));
    if (type == "snapshot")
        return describe(CodexSnapshot::fromJson(v));
    if (type == "change")
        return describe(CodexArtifactChange::fromJson(v));
    if (type == "detail")
        return describe(CodexDetail::fromJson(v));
    if (type == "progress")
        return describe(CodexProgress::fromJson(v));
    if (type == "request")
        return describe(CodexSendRequest::fromJson(v));
    if (type == "receipt")
        return describe(CodexSendReceipt::fromJson(v));
    // Unlike the other decoders called here, this one takes a name as a second argument. The
    // failure rows below match on the key alone.
    if (type == "failure")
        return describe(CodexChatReadFailure::fromJson(v, QStringLiteral("CodexChatReadFailure")));
    if (type == "usage")
        return describe(CodexLocalUsage::fromJson(v));
    // Not empty, so a row that should decode but misspells its type fails instead of passing
    // unnoticed.
    return QStringLiteral("unknown type");
}

// A task with no optional field. Its keys stand in the order the encoder writes them, which
// encodingKeepsOrderAndLeavesAbsentOut() relies on when it sets further fields on this task and
// compares the bytes.
const QByteArray kTask = R"({"id":"t1","name":"Fix it","cwd":"/w","state":"working"})";

} // namespace

// Slots named with _data fill the table for the slot of the same name, which then runs once for
// each row and reads its columns by name through QFETCH. A column's name and type must agree in
// both places, or the fetch aborts the test.
class TestCodexRecords : public QObject {
    Q_OBJECT
private slots:
    // The expected labels and error texts below are Chinese literals, so the language must be
    // fixed before they are compared and must not follow the machine's locale.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }

    // The error column is matched as a part of the message. A row may give the full path and
    // reason, as in "CodexTask.cwd: required key missing", or only the key when the rest of the
    // wording does not matter to it.
    void strictDecoding_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // empty: decodes; otherwise a part of the error text

        QTest::newRow("task minimal") << "task" << kTask << "";
        QTest::newRow("task without cwd")
            << "task" << QByteArray(R"({"id":"t1","name":"n","state":"working"})")
            << "CodexTask.cwd: required key missing";
        // Null counts as absent for an optional key such as parentId. For a required key it is an
        // error with a text of its own, as the row with the null id shows, distinct from the text
        // for a missing key.
        QTest::newRow("task null parent is absent")
            << "task" << QByteArray(R"({"id":"t","name":"n","cwd":"/","state":"x","parentId":null})") << "";
        QTest::newRow("task mistyped optional")
            << "task" << QByteArray(R"({"id":"t","name":"n","cwd":"/","state":"x","model":5})")
            << "CodexTask.model: expected a string";
        QTest::newRow("task null required")
            << "task" << QByteArray(R"({"id":null,"name":"n","cwd":"/","state":"x"})")
            << "CodexTask.id: required value is null";
        QTest::newRow("task is not an object")
            << "task" << QByteArray("[1]") << "CodexTask: expected an object";
        // "ID" beside "id" does no harm, and "Cwd" does not stand in for "cwd". The error has to
        // name cwd: that shows that id was found under its exact spelling and that the near miss
        // was not accepted.
        QTest::newRow("case-sensitive keys")
            << "task" << QByteArray(R"({"ID":"t","id":"t","name":"n","Cwd":"/","state":"x"})")
            << "CodexTask.cwd";
        // The error path runs through the nested record by its key in the parent,
        // localLastTurnUsage, and not by the nested type's name.
        QTest::newRow("usage fraction")
            << "task" << QByteArray(R"({"id":"t","name":"n","cwd":"/","state":"x",
                 "localLastTurnUsage":{"input_tokens":1.5,"output_tokens":1,"total_tokens":2}})")
            << "CodexTask.localLastTurnUsage.input_tokens: expected an integral number";
        // Whether a number counts as an integer depends on its value and not on its spelling: 2.0
        // is accepted, while 1.5 in the row above is refused.
        QTest::newRow("usage whole double")
            << "usage" << QByteArray(R"({"input_tokens":2.0,"output_tokens":1,"total_tokens":3})") << "";
        // 1e19 is a whole number but lies above the largest signed 64-bit value, about 9.22e18. It
        // must be refused, not wrapped or clamped.
        QTest::newRow("usage beyond 64 bits")
            << "usage" << QByteArray(R"({"input_tokens":1e19,"output_tokens":1,"total_tokens":3})")
            << "input_tokens";
        QTest::newRow("usage as string")
            << "usage" << QByteArray(R"({"input_tokens":"1","output_tokens":1,"total_tokens":3})")
            << "expected an integer";
        QTest::newRow("snapshot minimal")
            << "snapshot" << QByteArray(R"({"observedAt":1.5,"threads":[],"limits":{},"hasMore":false})")
            << "";
        QTest::newRow("snapshot without hasMore")
            << "snapshot" << QByteArray(R"({"observedAt":1,"threads":[],"limits":{}})")
            << "CodexSnapshot.hasMore";
        // List indexes in paths count from 0. The first thread is complete and the second lacks
        // cwd, so the path says threads[1], and one bad thread makes the whole snapshot fail.
        QTest::newRow("snapshot with a task lacking cwd")
            << "snapshot"
            << QByteArray(R"({"observedAt":1,"threads":[{"id":"a","name":"n","cwd":"/","state":"x"},
                              {"id":"b","name":"n","state":"x"}],"limits":{},"hasMore":true})")
            << "CodexSnapshot.threads[1].cwd: required key missing";
        // limits is a map, so its key "codex" becomes a path step like a field name, followed by
        // the index within windows.
        QTest::newRow("snapshot bad window")
            << "snapshot" << QByteArray(R"({"observedAt":1,"threads":[],"hasMore":true,
                 "limits":{"codex":{"windows":[{"remainingPercent":"a","durationMinutes":1,"resetsAt":2}]}}})")
            << "CodexSnapshot.limits.codex.windows[0].remainingPercent: expected a number";
        QTest::newRow("change integer lines")
            << "change" << QByteArray(R"({"path":"a","kind":"add","added":3,"diff":"","truncated":false})")
            << "";
        QTest::newRow("change fraction lines")
            << "change" << QByteArray(R"({"path":"a","kind":"add","added":3.5,"diff":"","truncated":false})")
            << "added";
        // Booleans are not converted from numbers: 0 is an error and does not mean false.
        QTest::newRow("change truncated as number")
            << "change" << QByteArray(R"({"path":"a","kind":"add","diff":"","truncated":0})")
            << "expected a boolean";
        QTest::newRow("detail with answer")
            << "detail"
            << QByteArray(
                   R"({"id":"t","name":"n","updatedAt":3,"latestTurnId":"u","latestTurnStatus":"completed",
                 "answer":{"id":"m","turnId":"u","text":"hi","changes":[{"path":"p","kind":"k","diff":"d","truncated":true}]}})")
            << "";
        QTest::newRow("detail answer without text")
            << "detail"
            << QByteArray(R"({"id":"t","name":"n","updatedAt":3,"latestTurnId":"u","latestTurnStatus":"c",
                 "answer":{"id":"m","turnId":"u"}})")
            << "CodexDetail.answer.text";
        // The deepest path in the table, a list within a list: the first question is index 0, and
        // its second option, the number 2, is index 1.
        QTest::newRow("progress question options mistyped")
            << "progress"
            << QByteArray(R"({"id":"t","turnId":"u","state":"working","updatedAt":1,"messages":[],
                 "questions":[{"id":"q","text":"?","options":["a",2]}]})")
            << "CodexProgress.questions[0].options[1]: expected a string";
        QTest::newRow("progress without messages")
            << "progress" << QByteArray(R"({"id":"t","turnId":"u","state":"working","updatedAt":1})")
            << "messages";
        QTest::newRow("request attachment without sha")
            << "request"
            << QByteArray(
                   R"({"threadId":"a","requestId":"b","text":"t","attachments":[{"name":"n","path":"p","isImage":true}]})")
            << "CodexSendRequest.attachments[0].sha256";
        QTest::newRow("receipt")
            << "receipt" << QByteArray(R"({"threadId":"a","requestId":"b","sha256":"c","state":"confirmed"})")
            << "";
        QTest::newRow("failure without reason")
            << "failure" << QByteArray(R"({"stage":"request"})") << "reason";
        QTest::newRow("failure rpcCode fraction")
            << "failure" << QByteArray(R"({"stage":"s","reason":"r","rpcCode":1.25})") << "rpcCode";
    }
    // An empty error column demands a clean decode and prints the decoder's message if there is
    // one. Otherwise the message must contain the column's text, so a document that decodes by
    // mistake fails too: its empty message contains nothing.
    void strictDecoding() {
        QFETCH(QString, type);
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        const QString got = decodeError(type, json);
        if (error.isEmpty())
            QVERIFY2(got.isEmpty(), qPrintable(got));
        else
            QVERIFY2(got.contains(error), qPrintable(QStringLiteral("got: ") + got));
    }

    // One snapshot carries several special cases at once: a null optional, a whole number for a
    // double field, an integer beyond a double's precision, a duplicate in a set, an empty list
    // and an unknown key. "extra" must not make the decode fail, so newer data with additional
    // keys stays readable.
    void decodedValues() {
        const auto snapshot = CodexSnapshot::fromJsonBytes(R"({"observedAt":1700000000.25,"hasMore":true,
            "threads":[{"id":"a","name":"n","cwd":"/","state":"x","parentId":null,"eventAt":5,
                        "localLastTurnUsage":{"input_tokens":9007199254740993,"output_tokens":-2,"total_tokens":0}}],
            "limits":{"codex":{"compactWindow":{"remainingPercent":40,"durationMinutes":300,"resetsAt":9},"windows":[]}},
            "codexReadState":{"scope":"s","unread":["x","y","x"]},"extra":[1,2]})");
        // The condition inside the message keeps error() from being read on a result that holds a
        // value.
        QVERIFY2(snapshot, qPrintable(snapshot ? QString() : snapshot.error().description));
        QCOMPARE(snapshot->observedAt, 1700000000.25);
        QVERIFY(!snapshot->threads.at(0).parentId);
        // eventAt is a double, and the JSON whole number 5 is accepted for it. The strictness
        // about fractions applies to integer fields only.
        QCOMPARE(snapshot->threads.at(0).eventAt, std::optional<double>(5));
        // Integers keep all 64 bits (a double would round this one).
        QCOMPARE(snapshot->threads.at(0).localLastTurnUsage->input_tokens, Q_INT64_C(9007199254740993));
        QCOMPARE(snapshot->limits.value("codex").compactWindow->durationMinutes, 300.0);
        // "x" is listed twice in the JSON; the field is a set, so two entries remain of three.
        QCOMPARE(snapshot->codexReadState->unread, (QSet<QString>{"x", "y"}));
        QVERIFY(!snapshot->limitsObservedAt);

        // Text cut off in the middle of an array never reaches the record's own checks. It must
        // still come back as an ordinary error of the Decoding kind, so that callers handle broken
        // text and wrong fields in the same way.
        const auto broken = CodexSnapshot::fromJsonBytes(QByteArray("[1,"));
        QVERIFY(!broken);
        QCOMPARE(broken.error().kind, CodexError::Kind::Decoding);
    }

    // A finished turn's answer is also its last message: the decoded record holds its text once.
    void aProgressAnswerThatIsItsLastMessageIsHeldOnce() {
        // Both messages and the answer carry this same text, so comparing contents cannot tell
        // which strings share storage. The isSharedWith() checks below do, because they look at
        // the underlying buffer.
        const QString text = QString(4096, QLatin1Char('a'));
        const QJsonObject message{{"id", "m2"}, {"turnId", "u"}, {"text", text}};
        QJsonObject answer = message;
        // The answer now differs from the last message by one field. Sharing must depend on the
        // text they have in common and not on the two JSON objects being equal.
        answer.insert("completedAt", 5);
        const QJsonObject json{
            {"id", "t"},
            {"turnId", "u"},
            {"state", "finished"},
            {"updatedAt", 1},
            {"messages", QJsonArray{QJsonObject{{"id", "m1"}, {"turnId", "u"}, {"text", text}}, message}},
            {"answer", answer}};
        const CodexResult<CodexProgress> progress = CodexProgress::fromJson(json);
        QVERIFY(progress.ok());
        QCOMPARE(progress->answer->text, text);
        QVERIFY(progress->answer->text.isSharedWith(progress->messages.at(1).text));
        // The first message has equal text but is not the last one, and it keeps a buffer of its
        // own. Together with the check above this shows that the answer was matched with the last
        // message, and that the sharing does not come from the input, where the three strings
        // began as one.
        QVERIFY(!progress->answer->text.isSharedWith(progress->messages.at(0).text));
    }

    // Stored records are compared as bytes, so the key order, the escapes and the number format
    // are all part of what is checked here. A reordered field in the encoder would break this test
    // even though the JSON would mean the same.
    void encodingKeepsOrderAndLeavesAbsentOut() {
        CodexTask task = *CodexTask::fromJsonBytes(kTask);
        // The quote and the newline must be escaped, while the slash stays as it is, although JSON
        // would allow escaping it.
        task.turnId = QStringLiteral("u\"1/\n");
        task.eventAt = 1700000000.5;
        task.createdAt = 12;
        task.localLastTurnUsage = CodexLocalUsage{1, 2, 3};
        const QByteArray bytes = task.toJson();
        // The order belongs to the record and not to the assignments above: turnId was set first
        // but is written after eventAt and localLastTurnUsage. createdAt is written as 12, without
        // a decimal point.
        const QByteArray expectedTask =
            R"({"id":"t1","name":"Fix it","cwd":"/w","state":"working","eventAt":1700000000.5,)"
            R"("localLastTurnUsage":{"input_tokens":1,"output_tokens":2,"total_tokens":3},)"
            "\"turnId\":\"u\\\"1/\\n\",\"createdAt\":12}";
        QCOMPARE(bytes, expectedTask);
        // An unset optional leaves out its key altogether; it is not written as null.
        QVERIFY(!bytes.contains("model"));
        const auto back = CodexTask::fromJsonBytes(bytes);
        QVERIFY(back);
        QCOMPARE(*back, task);

        CodexTask other = task;
        other.model = QString(); // present but empty differs from absent
        // Equality has to tell an optional that holds an empty string from one that holds nothing.
        // Treating them as equal would hide a difference that shows in the written JSON.
        QVERIFY(!(other == task));

        CodexSendRequest request{"T", "R", "hi\u0001", std::nullopt,
                                 QList<ReplyAttachment>{{"a.png", "/tmp/a.png", true, "00ff"}}};
        const QByteArray expectedRequest =
            R"({"threadId":"T","requestId":"R","text":"hi\u0001","attachments":)"
            R"([{"name":"a.png","path":"/tmp/a.png","isImage":true,"sha256":"00ff"}]})";
        QCOMPARE(request.toJson(), expectedRequest);
        QCOMPARE(*CodexSendRequest::fromJsonBytes(request.toJson()), request);

        // The receipt has an unset optional on either side of itemId. Both must vanish without
        // leaving a stray comma or shifting itemId to another key.
        CodexSendReceipt receipt{"T",         "R", "abc", "confirmed", std::nullopt, QStringLiteral("item"),
                                 std::nullopt};
        const QByteArray expectedReceipt =
            R"({"threadId":"T","requestId":"R","sha256":"abc","state":"confirmed","itemId":"item"})";
        QCOMPARE(receipt.toJson(), expectedReceipt);
        QCOMPARE(*CodexSendReceipt::fromJsonBytes(receipt.toJson()), receipt);
    }

    // Text Qt holds but UTF-8 cannot (half of a surrogate pair) is escaped: a stored record reads back equal, so
    // it is not rewritten at every snapshot.
    void loneSurrogatesReadBackAsWritten() {
        CodexTask task = *CodexTask::fromJsonBytes(kTask);
        // 0xd83d is the first half of a surrogate pair and 0xde00 a second half. The '-' between
        // them keeps them from forming a pair, so both are lone. The array has no closing zero,
        // which is why the length 4 is passed below.
        const char16_t lone[] = {u'a', 0xd83d, u'-', 0xde00};
        // U+1F600 consists of the very units 0xd83d 0xde00, this time side by side. The writer
        // must emit it as plain UTF-8 and escape only the lone halves, so it has to look at
        // neighbours and not at single units.
        task.name = QString::fromUtf16(lone, 4) + QString::fromUtf8("\u00e9\u4e2d\U0001F600");
        const QByteArray bytes = task.toJson();
        QVERIFY2(bytes.contains(R"("name":"a\ud83d-\ude00)"
                                "\u00e9\u4e2d\U0001F600"
                                R"(")"),
                 bytes.constData());
        const auto back = CodexTask::fromJsonBytes(bytes);
        QVERIFY(back);
        QCOMPARE(back->name, task.name);
        // Encoding the decoded record again gives the same bytes, so neither a comparison of
        // records nor one of bytes sees a change.
        QCOMPARE(back->toJson(), bytes);
    }

    // A state word is parsed once, as the record is read; whatever the word, the record writes it back as it
    // came, so a stored topic is not rewritten for a word this app does not know.
    void stateWordsReadOnceAndWrittenBackAsTheyCame_data() {
        // The first six words each have a state of their own. Anything else, including a different
        // case and the empty string, becomes Other, which is distinct from Unknown: that one
        // stands for the literal word "unknown".
        QTest::addColumn<QString>("word");
        QTest::addColumn<CodexTaskState>("state");
        QTest::newRow("working") << "working" << CodexTaskState::Working;
        QTest::newRow("waiting") << "waiting" << CodexTaskState::Waiting;
        QTest::newRow("retrying") << "retrying" << CodexTaskState::Retrying;
        QTest::newRow("finished") << "finished" << CodexTaskState::Finished;
        QTest::newRow("interrupted") << "interrupted" << CodexTaskState::Interrupted;
        QTest::newRow("unknown") << "unknown" << CodexTaskState::Unknown;
        QTest::newRow("another case") << "Finished" << CodexTaskState::Other;
        QTest::newRow("a word of its own") << "completed" << CodexTaskState::Other;
        QTest::newRow("empty") << "" << CodexTaskState::Other;
    }
    void stateWordsReadOnceAndWrittenBackAsTheyCame() {
        QFETCH(QString, word);
        QFETCH(CodexTaskState, state);
        // One arg() call fills both places, since it replaces every occurrence of %1. lastState
        // directly follows state because the bytes are compared with the encoder's output further
        // down, and that has a fixed order.
        const QByteArray taskBytes = QStringLiteral(R"({"id":"t1","name":"n","cwd":"/w","state":"%1",)"
                                                    R"("lastState":"%1"})")
                                         .arg(word)
                                         .toUtf8();
        const auto task = CodexTask::fromJsonBytes(taskBytes);
        QVERIFY(task);
        QCOMPARE(task->state.parsed(), state);
        QCOMPARE(task->lastState->parsed(), state);
        QCOMPARE(task->toJson(), taskBytes);

        // The same words go through the progress record as well, this time from a ready
        // QJsonObject instead of bytes.
        const auto progress = CodexProgress::fromJson(QJsonObject{{"id", "t1"},
                                                                  {"turnId", "u"},
                                                                  {"state", word},
                                                                  {"lastState", word},
                                                                  {"updatedAt", 1},
                                                                  {"messages", QJsonArray{}}});
        QVERIFY(progress);
        QCOMPARE(progress->state.parsed(), state);
        QCOMPARE(progress->lastState->parsed(), state);

        // A state this app sets itself is written in the bridge's word and reads back equal.
        CodexTask set = *task;
        // Assigns the enum value and drops the word that was read, so the record has to supply a
        // word for it when it is written. That word must parse to the same state again, for Other
        // too.
        set.state = state;
        const auto back = CodexTask::fromJsonBytes(set.toJson());
        QVERIFY(back);
        QCOMPARE(back->state.parsed(), state);
        QCOMPARE(*back, set);
        // Other does not tell which word it came from: "Finished", "completed" and "" all map to
        // it. Equality with the task as read can therefore be asked only of the named states.
        if (state != CodexTaskState::Other)
            QCOMPARE(set, *task);
    }

    // Doubles are written in their shortest form, so 0.1 gains no trailing digits and -3 no ".0".
    // NaN has no JSON form and becomes null. The smallest 64-bit integer goes through integer(),
    // which must print it exactly and cope with a value that has no positive counterpart.
    void writerNumbers() {
        JsonWriter w;
        w.beginArray();
        w.number(0.1);
        w.number(-3);
        w.number(1e300);
        w.number(std::nan(""));
        w.integer(std::numeric_limits<qint64>::min());
        w.endArray();
        QCOMPARE(w.bytes(), QByteArray("[0.1,-3,1e+300,null,-9223372036854775808]"));
    }

    // Several states share a mood: retrying looks like working, and interrupted shows as
    // Disconnected. Words without a state of their own, such as "Retrying" with a capital, fall
    // back to Idle like "unknown" and the empty word.
    void mood_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<OctopusMood>("mood");
        QTest::newRow("working") << "working" << OctopusMood::Working;
        QTest::newRow("retrying") << "retrying" << OctopusMood::Working;
        QTest::newRow("waiting") << "waiting" << OctopusMood::Waiting;
        QTest::newRow("Retrying") << "Retrying" << OctopusMood::Idle;
        QTest::newRow("finished") << "finished" << OctopusMood::Finished;
        QTest::newRow("interrupted") << "interrupted" << OctopusMood::Disconnected;
        QTest::newRow("unknown") << "unknown" << OctopusMood::Idle;
        QTest::newRow("empty") << "" << OctopusMood::Idle;
    }
    void mood() {
        QFETCH(QString, state);
        QFETCH(OctopusMood, mood);
        CodexTask task;
        task.state = CodexStateWord(state);
        QCOMPARE(task.mood(), mood);
    }

    // Only an exact 300 or 10080 (7 × 24 × 60) gets its special label in these rows. Otherwise the
    // minutes are cut towards zero: 300.5 gives 300 minutes, 90.7 gives 90 and -61.9 gives -61.
    // -0.5 must give 0 without a minus sign.
    void windowLabel_data() {
        QTest::addColumn<double>("minutes");
        QTest::addColumn<QString>("label");
        QTest::newRow("five hours") << 300.0 << "5 小时";
        QTest::newRow("not quite five hours") << 300.5 << "300 分钟";
        QTest::newRow("weekly") << 10080.0 << "每周";
        QTest::newRow("fraction") << 90.7 << "90 分钟";
        QTest::newRow("small negative") << -0.5 << "0 分钟";
        QTest::newRow("negative") << -61.9 << "-61 分钟";
        // Just below 2^63 doubles are 1024 apart, so this is the last one that fits a qint64. The
        // rows after it lie outside that range and must still print all their digits, so the label
        // cannot depend on a plain cast to qint64, which is undefined for them.
        QTest::newRow("largest qint64 double below 2^63")
            << 9223372036854774784.0 << "9223372036854774784 分钟";
        QTest::newRow("2^63") << 9223372036854775808.0 << "9223372036854775808 分钟";
        QTest::newRow("huge") << 1e30 << "1000000000000000019884624838656 分钟";
        QTest::newRow("huge negative") << -1e19 << "-10000000000000000000 分钟";
    }
    void windowLabel() {
        QFETCH(double, minutes);
        QFETCH(QString, label);
        CodexWindow window;
        window.durationMinutes = minutes;
        QCOMPARE(window.label(), label);
    }

    // A question's id may itself be JSON text. A reply is supported only if it is an array of
    // exactly three elements whose first is the string request_user_input_async; the types of the
    // other two do not matter. A uuid is not JSON at all and must simply give false.
    void supportsReply_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("supported");
        QTest::newRow("three elements") << R"(["request_user_input_async", 7, {"a":1}])" << true;
        QTest::newRow("two elements") << R"(["request_user_input_async", 7])" << false;
        QTest::newRow("four elements") << R"(["request_user_input_async", 1, 2, 3])" << false;
        QTest::newRow("plain uuid") << "0f8fad5b-d9cb-469f-a165-70867728950e" << false;
        QTest::newRow("number first") << R"([1, 2, 3])" << false;
        QTest::newRow("other name") << R"(["request_user_input", 2, 3])" << false;
        QTest::newRow("object") << R"({"0":"request_user_input_async"})" << false;
    }
    void supportsReply() {
        QFETCH(QString, id);
        QFETCH(bool, supported);
        // The extra parentheses are needed: the preprocessor would otherwise split QCOMPARE's
        // arguments at the commas inside the braces.
        QCOMPARE((CodexQuestion{id, "?", {}}.supportsReply()), supported);
    }

    // The digest is the SHA-256, in lower-case hex, of the UTF-8 text followed by the path, the
    // stored hash and the word "image" or "file" for each attachment, with a zero byte before each
    // part. Without attachments it is the hash of the text alone, here of "abc".
    void digest() {
        CodexSendRequest request{"thread", "request", QStringLiteral("abc"), std::nullopt, std::nullopt};
        QCOMPARE(request.digest(),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        // An empty list adds nothing to the hashed bytes, so it gives the same digest as no list.
        request.attachments = QList<ReplyAttachment>{};
        QCOMPARE(request.digest(),
                 QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

        request.text = QStringLiteral("看这个 file");
        request.attachments = QList<ReplyAttachment>{
            {"shot.png", "/home/u/shot.png", true, "1111"},
            {"notes.txt", "/home/u/笔记.txt", false, "2222"},
        };
        QByteArray canonical("\xe7\x9c\x8b\xe8\xbf\x99\xe4\xb8\xaa file");
        // The length is passed because the literal contains zero bytes, at which the constructor
        // would otherwise stop: 1 + 16 for the path, 1 + 4 for the hash and 1 + 5 for "image" make
        // 28. The literal is split after \0 because the digits of 1111 would otherwise be read as
        // part of the octal escape.
        canonical += QByteArray("\0/home/u/shot.png\0"
                                "1111\0image",
                                28);
        // The same layout for the second attachment: 1 + 8 bytes of path, then the UTF-8 name,
        // which has no zero byte and needs no length, then 1 + 4 + 1 + 4 = 10. The order of the
        // attachments counts, since their parts are simply appended.
        canonical += QByteArray("\0/home/u/", 9) + QByteArray("\xe7\xac\x94\xe8\xae\xb0.txt") +
                     QByteArray("\0"
                                "2222\0file",
                                10);
        const QString expected =
            QString::fromLatin1(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex());
        QCOMPARE(request.digest(), expected);

        // The display name, the thread and the question's turn stay outside the digest: changing
        // all three leaves it as it was. The copy has its own attachment list, so request is
        // untouched for the next check.
        CodexSendRequest renamed = request;
        (*renamed.attachments)[0].name = QStringLiteral("other.png");
        renamed.threadId = QStringLiteral("x");
        renamed.questionTurnId = QStringLiteral("q");
        QCOMPARE(renamed.digest(), expected);
        CodexSendRequest asFile = request;
        (*asFile.attachments)[0].isImage = false;
        // Only the kind word differs here, "file" for "image", and that alone has to change the
        // digest.
        QVERIFY(asFile.digest() != expected);
    }

    // The text is put together from the stage, the reason and, only when there is one, the RPC
    // code in brackets. An unknown stage or reason falls back to a general wording, so the raw
    // words "x" and "y" never reach the user. A negative code keeps its sign.
    void errorDescription_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("known with code")
            << QByteArray(R"({"stage":"thread/list","reason":"timeout","rpcCode":7})")
            << "读取会话列表失败：超时（RPC 7）。请重试。";
        QTest::newRow("unknown without code")
            << QByteArray(R"({"stage":"x","reason":"y"})") << "读取 Codex失败：暂不可用。请重试。";
        QTest::newRow("negative code")
            << QByteArray(R"({"stage":"initialize","reason":"rejected","rpcCode":-32000})")
            << "连接 Codex失败：接口拒绝请求（RPC -32000）。请重试。";
        QTest::newRow("invalid response")
            << QByteArray(R"({"stage":"project/membership","reason":"invalid_response"})")
            << "读取会话项目归属失败：返回格式不兼容。请重试。";
    }
    void errorDescription() {
        QFETCH(QByteArray, json);
        QFETCH(QString, text);
        const auto failure = CodexChatReadFailure::fromJson(parse(json), QStringLiteral("f"));
        QVERIFY(failure);
        QCOMPARE(failure->errorDescription(), text);
        // Wrapping the failure in a CodexError must keep its kind and give the same text, so a
        // caller can show either one.
        const CodexError error = CodexError::fromChatReadFailure(*failure);
        QCOMPARE(error.kind, CodexError::Kind::ChatReadFailure);
        QCOMPARE(error.errorDescription(), text);
    }

    // The failure stores stage and reason and no finished sentence, so the text follows the
    // language in force when errorDescription() is called.
    void errorDescriptionInEnglish() {
        L10n::applyPreference(QStringLiteral("en"));
        const CodexChatReadFailure failure{"thread/list", "timeout", 7};
        QCOMPARE(failure.errorDescription(),
                 QStringLiteral("Reading the session list failed: timed out（RPC 7）. Please try again."));
        L10n::applyPreference(QStringLiteral("zh-Hans"));
    }
};

QTEST_GUILESS_MAIN(TestCodexRecords)
#include "test_codex_records.moc"
