/*
 * Runs the calls that read, rename, reply to and inspect a Codex thread against a fake bridge
 * whose answers are scripted with setScenario. The helpers at the top build the send request and
 * the JSON the bridge prints; the table cases then wait for one call and compare its outcome,
 * either ok or the name of an error kind. Two traces show what the bridge did: a marker file left
 * by a scripted answer, and the record returned by runs(). A scenario has to be in place before
 * the call it answers.
 */
#include "BridgeFixture.h"
#include "KeptReadsFixture.h"
#include "ObserverFixture.h"

#include "codex/CodexThreadCalls.h"

using namespace bridgefixture;
using Kind = CodexError::Kind;

namespace {

// A well-formed UUID shared by the request and the scripted receipts, so a receipt matches its
// request unless a row puts another id in.
const QString kRequest = QStringLiteral("00000000-0000-4000-8000-0000000000ee");

CodexSendRequest request(const QString& text, bool withAttachment = false) {
    CodexSendRequest r;
    r.threadId = ids::A;
    r.requestId = kRequest;
    r.text = text;
    if (withAttachment)
        r.attachments = QList<ReplyAttachment>{{"a.png", "/tmp/a.png", true, QString(64, 'a')}};
    return r;
}

QJsonObject receipt(const QString& threadId, const QString& requestId,
                    const QString& sha = QString(64, '0')) {
    return QJsonObject{
        {"threadId", threadId}, {"requestId", requestId}, {"sha256", sha}, {"state", "confirmed"}};
}

// The message carries the turn it belongs to: answer("t1") fits the turn t1 that progress()
// reports, while answer("t0") is a stray from another turn.
QJsonObject answer(const QString& turn) {
    return QJsonObject{{"id", "m-" + turn}, {"turnId", turn}, {"text", "done"}};
}

QJsonObject progress(const QString& id, const QJsonArray& messages,
                     const QJsonValue& finalAnswer = QJsonValue()) {
    QJsonObject p{
        {"id", id}, {"turnId", "t1"}, {"state", "working"}, {"updatedAt", 1.0}, {"messages", messages}};
    // A null or undefined final answer leaves the key out instead of writing a JSON null. The
    // default QJsonValue() is null, so progress(id, {}) has no answer at all.
    if (!finalAnswer.isUndefined() && !finalAnswer.isNull())
        p.insert("answer", finalAnswer);
    return QJsonObject{{"progress", p}};
}

QJsonObject detail(const QString& id) {
    return QJsonObject{{"detail", QJsonObject{{"id", id},
                                              {"name", "n"},
                                              {"updatedAt", 1.0},
                                              {"latestTurnId", "t1"},
                                              {"latestTurnStatus", "completed"}}}};
}

QString repeated(const QString& unit, int count) {
    QString s;
    for (int i = 0; i < count; ++i)
        s += unit;
    return s;
}

} // namespace

// Qt Test calls the private slots by name: a slot ending in _data fills the table for the slot
// without that ending, which then runs once per row with init() before it and cleanup() after it.
class TestCodexThreadCalls : public QObject {
    Q_OBJECT
    QString m_marker;
    // The thread's reads go through kept reads of their own for each case, so no failure or answer carries over.
    std::unique_ptr<keptreadsfixture::KeptReads> m_kept;
    // Usable only between init() and cleanup(), which create and destroy the object behind it.
    CodexThreadReads& reads() { return m_kept->reads; }

    // Every verb answers with something plausible and leaves a marker: a refusal must leave none.
    void answerEverything() {
        // The rename answer echoes its input, so whatever name an accepted row sends comes back
        // unchanged. The --thread answer is a detail, which suits the detail rows; the one
        // progress row is refused before it could read it.
        setScenario(
            {{"--thread", QJsonObject{{"marker", m_marker}, {"stdout", detail(ids::A)}}},
             {"--rename", QJsonObject{{"marker", m_marker}, {"echoStdin", true}}},
             {"--send", QJsonObject{{"marker", m_marker}, {"stdout", receipt(ids::A, kRequest)}}},
             {"--verify-send", QJsonObject{{"marker", m_marker}, {"stdout", receipt(ids::A, kRequest)}}}});
    }

private slots:
    void init() {
        // The counter outlives the test object's rows and gives each its own marker path. With a
        // shared path, the marker left by an accepted row would make a later refused row look as
        // if a bridge had run.
        static int n = 0;
        m_marker = testsupport::testRoot() + "/ran-" + QString::number(++n);
        m_kept = std::make_unique<keptreadsfixture::KeptReads>();
    }
    void cleanup() { m_kept.reset(); }

    void inputChecks_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("attachment");
        QTest::addColumn<bool>("accepted");
        const QString zwj = QStringLiteral("a\u200Db");
        const QString emoji = QString::fromUtf8("\xF0\x9F\x90\x99"); // one scalar, two UTF-16 units
        QTest::newRow("detail: abc") << "detail"
                                     << "abc"
                                     << "" << false << false;
        QTest::newRow("detail: braced") << "detail"
                                        << "{" + ids::A + "}"
                                        << "" << false << false;
        // Upper-case letters are accepted as a valid id, but braces around the same id are not.
        QTest::newRow("detail: upper case") << "detail" << ids::A.toUpper() << "" << false << true;
        QTest::newRow("progress: abc") << "progress"
                                       << "abc"
                                       << "" << false << false;
        QTest::newRow("rename: abc") << "rename"
                                     << "abc"
                                     << "名字" << false << false;
        // The limit on a name counts Unicode scalars: 120 emoji pass although they take 240 UTF-16
        // units, so a check on QString::size() against 120 would wrongly refuse this row.
        QTest::newRow("rename: 120 scalars") << "rename" << ids::A << repeated(emoji, 120) << false << true;
        QTest::newRow("rename: 121 scalars") << "rename" << ids::A << repeated(emoji, 121) << false << false;
        QTest::newRow("rename: ZWJ") << "rename" << ids::A << zwj << false << false;
        QTest::newRow("rename: line break") << "rename" << ids::A << "a\nb" << false << false;
        QTest::newRow("rename: tab") << "rename" << ids::A << "a\tb" << false << false;
        QTest::newRow("rename: empty") << "rename" << ids::A << "" << false << false;
        // A name of spaces alone is allowed, unlike a message of blanks alone, which is refused
        // further down unless it has an attachment.
        QTest::newRow("rename: only spaces") << "rename" << ids::A << "   " << false << true;
        QTest::newRow("send: thread abc") << "send"
                                          << "abc"
                                          << "hi" << false << false;
        // Both the request id and the text are bad here, and the expected error is the same as for
        // either fault alone.
        QTest::newRow("send: request abc, blank") << "send-bad-request" << ids::A << " " << false << false;
        QTest::newRow("send: blank") << "send" << ids::A << " \n\t " << false << false;
        QTest::newRow("send: blank with an attachment") << "send" << ids::A << " \n " << true << true;
        // The limit is on UTF-8 bytes and includes its last value: 13,333 characters of three
        // bytes make 39,999, one "a" makes 40,000 and passes, and the "b" of the next row makes
        // 40,001 and fails.
        QTest::newRow("send: 40,000 bytes")
            << "send" << ids::A << repeated("界", 13'333) + "a" << false << true;
        QTest::newRow("send: 40,001 bytes")
            << "send" << ids::A << repeated("界", 13'333) + "ab" << false << false;
        // A NUL is refused wherever the text goes: in a send, in a send whose attachment would
        // excuse blank text, and in a verify.
        QTest::newRow("send: NUL") << "send" << ids::A << QStringLiteral("a") + QChar(u'\0') + "b" << false
                                   << false;
        QTest::newRow("send: NUL with an attachment")
            << "send" << ids::A << QStringLiteral("a") + QChar(u'\0') << true << false;
        QTest::newRow("verify: NUL") << "verify" << ids::A << QString(QChar(u'\0')) << false << false;
    }
    void inputChecks() {
        QFETCH(QString, call);
        QFETCH(QString, id);
        QFETCH(QString, text);
        QFETCH(bool, attachment);
        QFETCH(bool, accepted);
        answerEverything();
        // A detail must name the thread in the letter case it was asked for, so the usual answer
        // with ids::A would fail as corrupt. This scenario replaces the whole earlier one.
        if (id == ids::A.toUpper())
            setScenario(
                {{"--thread", QJsonObject{{"marker", m_marker}, {"stdout", detail(ids::A.toUpper())}}}});
        QString result;
        if (call == "detail") {
            result = outcome(QCoro::waitFor(CodexThreadCalls::readDetail(reads(), id)));
        } else if (call == "progress") {
            result = outcome(QCoro::waitFor(CodexThreadCalls::readProgress(reads(), id)));
        } else if (call == "rename") {
            // Renames and sends go straight to the bridge; only the detail and progress calls go
            // through the kept reads.
            result = outcome(QCoro::waitFor(CodexThreadCalls::renameThread(bridge(), id, text)));
        } else {
            CodexSendRequest r = request(text, attachment);
            r.threadId = id;
            if (call == "send-bad-request")
                r.requestId = "abc";
            // The receipt is made to match the bad id, so nothing but the input check can stop
            // this call. If that check were gone, the call would succeed and leave a marker.
            if (id != ids::A)
                setScenario({{"*", QJsonObject{{"marker", m_marker}, {"stdout", receipt(id, kRequest)}}}});
            result = outcome(QCoro::waitFor(CodexThreadCalls::sendReply(bridge(), r, call == "verify")));
        }
        QCOMPARE(result, accepted ? QStringLiteral("ok")
                                  : codexErrorKindName(Kind::ValidationMissingMandatoryProperty));
        // The error kind alone would not show when the refusal came; the absent marker shows that
        // no bridge answered first.
        QCOMPARE(QFile::exists(m_marker), accepted);
    }

    void sendWritesTheRequestAndReadsTheReceipt() {
        // The two verbs answer with different digests, so the digest checked below also tells
        // which answer was read.
        setScenario({{"--send", QJsonObject{{"stdout", receipt(ids::A, kRequest, QString(64, 'f'))}}},
                     {"--verify-send", QJsonObject{{"stdout", receipt(ids::A, kRequest)}}}});
        const CodexSendRequest r = request("你好", true);
        const CodexResult<CodexSendReceipt> sent =
            QCoro::waitFor(CodexThreadCalls::sendReply(bridge(), r, false));
        QVERIFY(sent.ok());
        QCOMPARE(sent.value().sha256, QString(64, 'f')); // the digest is the caller's to judge
        // The bridge must receive exactly the bytes of toJson() on its standard input, non-ASCII
        // text and attachment included.
        QCOMPARE(runs().last().value("stdin").toString().toUtf8(), r.toJson());
        QVERIFY(QCoro::waitFor(CodexThreadCalls::sendReply(bridge(), r, true)).ok());
        QCOMPARE(runs().last().value("verb").toString(), QStringLiteral("--verify-send"));
    }

    // Replies must name exactly what was asked for.
    void echoChecks_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QJsonObject>("action");
        QTest::addColumn<QString>("result");
        const QString corrupt = codexErrorKindName(Kind::FileReadCorruptFile);
        const QString decoding = codexErrorKindName(Kind::Decoding);
        QTest::newRow("detail echoes") << "detail" << QJsonObject{{"stdout", detail(ids::A)}} << "ok";
        QTest::newRow("detail in other letter case")
            << "detail" << QJsonObject{{"stdout", detail(ids::A.toUpper())}} << corrupt;
        // Taking the inner object strips the "detail" wrapper. That is a reply of the wrong shape,
        // hence a decoding error, whereas a well-formed reply about something else counts as
        // corrupt.
        QTest::newRow("detail without envelope")
            << "detail" << QJsonObject{{"stdout", detail(ids::A).value("detail").toObject()}} << decoding;
        QTest::newRow("progress without messages")
            << "progress" << QJsonObject{{"stdout", progress(ids::A, {})}} << "ok";
        QTest::newRow("progress messages of its turn")
            << "progress"
            << QJsonObject{{"stdout", progress(ids::A, {answer("t1"), answer("t1")}, answer("t1"))}} << "ok";
        // One stray message is enough to reject the reply, even after a message of the right turn.
        QTest::newRow("progress with another turn's message")
            << "progress" << QJsonObject{{"stdout", progress(ids::A, {answer("t1"), answer("t0")})}}
            << corrupt;
        // The final answer is checked on its own: the message list is empty here, so only the
        // answer's turn t0 can cause the refusal.
        QTest::newRow("progress with another turn's answer")
            << "progress" << QJsonObject{{"stdout", progress(ids::A, {}, answer("t0"))}} << corrupt;
        QTest::newRow("progress of another thread")
            << "progress" << QJsonObject{{"stdout", progress(ids::B, {})}} << corrupt;
        QTest::newRow("rename echoed") << "rename" << QJsonObject{{"echoStdin", true}} << "ok";
        QTest::newRow("rename echoed trimmed")
            << "rename" << QJsonObject{{"stdout", QJsonObject{{"threadId", ids::A}, {"name", "spaced"}}}}
            << corrupt;
        // The name sent spells the accented letter as e plus U+0301, the reply as the single
        // U+00E9. The two are canonically equivalent but differ unit by unit, so a plain string
        // comparison would reject this reply. The two spaces at each end are kept.
        QTest::newRow("rename in another normal form")
            << "rename"
            << QJsonObject{{"stdout", QJsonObject{{"threadId", ids::A}, {"name", "  spac\u00e9d  "}}}}
            << "ok";
        QTest::newRow("receipt for another request")
            << "send" << QJsonObject{{"stdout", receipt(ids::A, ids::B)}} << corrupt;
        QTest::newRow("receipt for another thread")
            << "send" << QJsonObject{{"stdout", receipt(ids::B, kRequest)}} << corrupt;
        QTest::newRow("failed run") << "send" << QJsonObject{{"exit", 1}}
                                    << codexErrorKindName(Kind::FileReadUnknown);
    }
    void echoChecks() {
        QFETCH(QString, call);
        QFETCH(QJsonObject, action);
        QFETCH(QString, result);
        // The wildcard answers whichever verb the row's call uses, so a row needs to give only the
        // action.
        setScenario({{"*", action}});
        QString got;
        if (call == "detail")
            got = outcome(QCoro::waitFor(CodexThreadCalls::readDetail(reads(), ids::A)));
        else if (call == "progress")
            got = outcome(QCoro::waitFor(CodexThreadCalls::readProgress(reads(), ids::A)));
        else if (call == "rename")
            got = outcome(QCoro::waitFor(CodexThreadCalls::renameThread(bridge(), ids::A,
                                                                        QStringLiteral("  spac"
                                                                                       "e\u0301"
                                                                                       "d  "))));
        else
            got = outcome(QCoro::waitFor(CodexThreadCalls::sendReply(bridge(), request("hi"), false)));
        QCOMPARE(got, result);
    }

    // The connection inspection refuses a thread id that is not a UUID before any bridge starts.
    void inspectConnectionRefusesABadIdWithoutABridge() {
        setScenario({{"*", QJsonObject{{"marker", m_marker},
                                       {"stdout", QJsonObject{{"id", ids::A}, {"state", "ready"}}}}}});
        const CodexResult<QString> result =
            QCoro::waitFor(CodexThreadCalls::inspectConnection(bridge(), "abc"));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().kind, Kind::ValidationMissingMandatoryProperty);
        QVERIFY(!QFile::exists(m_marker));
        // The same scenario with a valid id succeeds and leaves the marker, which proves that its
        // absence above came from the refusal and not from a scenario that never writes one.
        QCOMPARE(QCoro::waitFor(CodexThreadCalls::inspectConnection(bridge(), ids::A)).value(),
                 QStringLiteral("ready"));
        QVERIFY(QFile::exists(m_marker));
    }

    // A send handed to the bridge finishes even when its caller goes away; a progress read is stopped.
    void cancellation() {
        // The send sleeps long enough for the cancel to arrive while it runs. The read would sleep
        // for a minute, so its process can be gone within the five seconds allowed below only if
        // it was stopped.
        setScenario({{"--send", QJsonObject{{"sleepMs", 300}, {"stdout", receipt(ids::A, kRequest)}}},
                     {"--thread", QJsonObject{{"sleepMs", 60000}, {"stdout", progress(ids::A, {})}}}});
        auto token = CodexCancelToken::create();
        auto send = CodexThreadCalls::sendReply(bridge(), request("hi"), false, token);
        // The cancel has to wait until the run is recorded: the rule under test holds for a send
        // already handed to the bridge, not for one still on its way.
        QTRY_COMPARE(runs().size(), 1);
        token->cancel();
        const CodexResult<CodexSendReceipt> sent = QCoro::waitFor(std::move(send));
        QVERIFY2(sent.ok(), qPrintable(outcome(sent)));

        auto readToken = CodexCancelToken::create();
        auto read = CodexThreadCalls::readProgress(reads(), ids::A, readToken);
        QTRY_COMPARE(runs().size(), 2);
        // The record holds two runs by now, the send and then the read, so the last one is the
        // read's process.
        const qint64 pid = runs().last().value("pid").toInteger();
        readToken->cancel();
        const CodexResult<CodexProgress> stopped = QCoro::waitFor(std::move(read));
        QCOMPARE(outcome(stopped), codexErrorKindName(Kind::Cancelled));
        // The call may return its cancelled result before the process has ended, so the process is
        // polled for instead of checked once.
        QTRY_VERIFY_WITH_TIMEOUT(notRunning(pid), 5000);
    }
};

// Runs the cases on a QCoreApplication, without a GUI. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCodexThreadCalls)
#include "test_codex_thread_calls.moc"
