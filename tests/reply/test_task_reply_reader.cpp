// The task reply reader against the fake bridge: reads, kept copies, worded failures, superseded reads, and
// every derived value.

#include "ReaderFixture.h"
#include "codex/BridgeFixture.h"
#include "fakes/FakeClock.h"
#include "l10n/Localization.h"

#include <QTest>

using namespace bridgefixture;
using namespace readerfixture;

namespace {

// Drives a reader that derives what to show for a Codex thread from two separately refreshed
// records, the detail and the progress. A test scripts the bridge with setVerbs, builds a reader
// on the shared reads(), awaits or overlaps its refreshes, then compares the reader's state and
// the number of bridge runs. The script has to be in place before the refresh that should meet it,
// and runs() counts from the latest setVerbs call. Time is moved by hand through the fake clock,
// so read times and the wait after a failure can be checked exactly.
const QString A = QStringLiteral("00000000-0000-4000-8000-00000000000a");
const QString B = QStringLiteral("00000000-0000-4000-8000-00000000000b");

// The fake bridge picks its action by the arguments it is run with, so this text must match what a
// detail read passes. The progress key differs only by its last flag, which lets a test script the
// two reads of one thread apart.
QString detailKey(const QString& id) {
    return "--thread " + id;
}

QString progressKey(const QString& id) {
    return "--thread " + id + " --progress";
}

// The record goes under its own name in the output, "detail" or "progress". The caller can still
// insert a delay or a file to wait for into the returned action.
QJsonObject answering(const QString& key, const QJsonObject& record) {
    return QJsonObject{{"stdout", QJsonObject{{key, record}}}};
}

// The status matters to the wording of a detail failure: 65 is reported as a thread too large to
// read, 1 as a plain failure.
QJsonObject failing(int status) {
    return QJsonObject{{"exit", status}};
}

} // namespace

// Qt Test calls init() and cleanup() around each test and each data row, so no failure wait or run
// count carries over from one to the next.
class TestTaskReplyReader : public QObject {
    Q_OBJECT
    std::unique_ptr<BridgeReads> m_bridge;
    // The reader is not handed this clock, yet its readAt() equals now() here. It therefore has to
    // exist before the bridge and its reads are made, and is released after them.
    std::unique_ptr<FakeClock> m_clock;

    void setVerbs(const QJsonObject& verbs) { setScenario(verbs); }

private slots:
    // The expected messages below are Chinese literals, so the language is fixed before the first
    // test.
    void initTestCase() { L10n::applyPreference(QStringLiteral("zh-Hans")); }
    void init() {
        m_clock = std::make_unique<FakeClock>();
        m_bridge = std::make_unique<BridgeReads>(fakeBridge());
    }
    // Qt Test runs only private slots that return void and take no arguments, so this helper is
    // not taken for a test although it stands among them.
    CodexThreadReads& reads() { return m_bridge->reads(); }
    void cleanup() {
        m_bridge.reset();
        m_clock.reset();
        // Puts the language back after the test that switches to English. This runs even when a
        // check in that test fails and returns early.
        L10n::applyPreference(QStringLiteral("zh-Hans"));
    }

    void twoRefreshesRunOneRead() {
        QJsonObject slow = answering("detail", detail(A, "t1"));
        // The delay keeps the first read in flight while the second refresh is made. Without it
        // the two could run one after the other and the single run below would prove nothing.
        slow.insert("sleepMs", 300);
        setVerbs({{detailKey(A), slow}});
        TaskReplyReader reader(reads());
        // The coroutine starts on the call itself, so loading() is already true on the next line,
        // before the event loop has turned.
        QCoro::Task<void> first = reader.refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry);
        QVERIFY(reader.loading());
        QCoro::Task<void> second = reader.refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry);
        QVERIFY(second.isReady()); // returned at once, without waiting for the first
        QVERIFY(waitUntilLoaded(reader));
        QCOMPARE(runs().size(), 1);
        QCOMPARE(reader.detail()->id, A);
        QCOMPARE(reader.readAt(), m_clock->now());
        QCOMPARE(reader.error(), std::nullopt);
    }

    // IfChanged compares the passed mark with the one of the last read: "r1" then "r1" runs
    // nothing, "r2" runs a second read. Two things override an equal mark, a Retry and an error
    // left by the last read.
    void unforcedRefreshReadsOnlyWhenSomethingChanged() {
        setVerbs({{detailKey(A), answering("detail", detail(A, "t1"))}});
        TaskReplyReader reader(reads());
        QCoro::waitFor(reader.refresh(A, QStringLiteral("r1"), TaskReplyReader::Refresh::IfChanged));
        QCOMPARE(runs().size(), 1);
        // A task that is ready straight away never suspended, so no bridge was started.
        QVERIFY(reader.refresh(A, QStringLiteral("r1"), TaskReplyReader::Refresh::IfChanged).isReady());
        QCOMPARE(runs().size(), 1);
        QCoro::waitFor(reader.refresh(A, QStringLiteral("r2"), TaskReplyReader::Refresh::IfChanged));
        QCOMPARE(runs().size(), 2);
        setVerbs({{detailKey(A), failing(1)}});
        // The mark is still "r2", but Retry reads regardless, which is what puts the failure in
        // place for the next step.
        QCoro::waitFor(reader.refresh(A, QStringLiteral("r2"), TaskReplyReader::Refresh::Retry));
        QVERIFY(reader.error());
        // After an error it reads again (once the reads have waited out the failure).
        m_clock->advance(CodexThreadReads::kFirstRetrySeconds);
        QCoro::waitFor(reader.refresh(A, QStringLiteral("r2"), TaskReplyReader::Refresh::IfChanged));
        // The count began again at the last setVerbs: one run for the failed retry and one for the
        // unforced read after it, although both passed "r2".
        QCOMPARE(runs().size(), 2);
    }

    // Only a retry's reads say so to the reads below, which then pass the wait a failure of the thread began;
    // a poll's are held back by it and fail at once, running nothing.
    void aRetryPassesAFailuresWait_data() {
        QTest::addColumn<TaskReplyReader::Refresh>("how");
        QTest::addColumn<int>("expected");
        // Three runs are the first reader's failed detail, then the second reader's detail and its
        // progress. In the other rows only the first of these reaches the bridge.
        QTest::newRow("retry") << TaskReplyReader::Refresh::Retry << 3;
        QTest::newRow("poll") << TaskReplyReader::Refresh::Poll << 1;
        QTest::newRow("if changed") << TaskReplyReader::Refresh::IfChanged << 1;
    }
    void aRetryPassesAFailuresWait() {
        QFETCH(TaskReplyReader::Refresh, how);
        QFETCH(int, expected);
        setVerbs({{detailKey(A), failing(1)}, {progressKey(A), failing(1)}});
        TaskReplyReader first(reads());
        QCoro::waitFor(first.refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry));
        QVERIFY(first.error());
        // A second reader on the same reads() meets the wait the first one caused, so the wait is
        // kept in the shared reads and not in a reader. The clock is not advanced in between, so
        // the wait is still on.
        TaskReplyReader reader(reads());
        QCoro::waitFor(reader.refresh(A, std::nullopt, how));
        // Only a detail read has failed before this refresh pair, yet a progress poll is held back
        // as well: the wait belongs to the thread, not to one kind of read.
        QCoro::waitFor(reader.refreshProgress(A, how));
        QVERIFY(reader.error());
        QVERIFY(reader.progressError());
        QCOMPARE(runs().size(), expected);
    }

    // A read of thread B cancels A's read (its bridge is ended) and empties the detail before B's read.
    void readOfAnotherThreadSupersedes() {
        setVerbs({{detailKey(A), answering("detail", detail(A, "t1"))}});
        TaskReplyReader reader(reads());
        QCoro::waitFor(reader.refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry));
        QVERIFY(reader.detail() && reader.readAt());

        QJsonObject slow = answering("detail", detail(A, "t2"));
        // Twenty seconds is longer than the five that QTRY_VERIFY waits by default, so A's process
        // can be gone at the end of the test only because it was stopped, not because it finished.
        slow.insert("sleepMs", 20000);
        setVerbs({{detailKey(A), slow}, {detailKey(B), answering("detail", detail(B, "t9"))}});
        reader.refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry);
        // Waits until A's bridge has really started and recorded its run. Superseding it earlier
        // would leave no process id to check.
        QTRY_COMPARE(runs().size(), 1);
        const qint64 pidA = runs().first().value("pid").toInteger();
        reader.refresh(B, std::nullopt, TaskReplyReader::Refresh::Retry);
        // Checked without returning to the event loop: the old thread's detail and read time go as
        // part of the call, so A's answer cannot appear under B.
        QCOMPARE(reader.detail(), std::nullopt);
        QCOMPARE(reader.readAt(), std::nullopt);
        QVERIFY(reader.loading());
        QVERIFY(waitUntilLoaded(reader));
        QCOMPARE(reader.detail()->id, B);
        QCOMPARE(reader.error(), std::nullopt);
        QTRY_VERIFY(notRunning(pidA));
        QCOMPARE(runs().size(), 2);
    }

    // The end of a read that was superseded, which comes after the read that superseded it began, changes
    // nothing of that read: it still loads, and what it brings is what stays.
    void lateResultsAreDropped() {
        // The held reads answer only once this file exists, so the test decides the order of
        // events instead of relying on delays.
        const QString gate = testsupport::testRoot() + QStringLiteral("/reads-go");
        // A file left by an earlier run would let the held reads through at once.
        QFile::remove(gate);
        const auto held = [&](const QJsonObject& record) {
            QJsonObject action = answering("detail", record);
            action.insert("waitForFiles", QJsonArray{gate});
            action.insert("waitTimeoutMs", 30000);
            return action;
        };
        setVerbs({{detailKey(A), held(detail(A, "t1"))}, {detailKey(B), held(detail(B, "t9"))}});
        TaskReplyReader reader(reads());
        QCoro::Task<void> late = reader.refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry);
        QTRY_COMPARE(runs().size(), 1);
        QCoro::Task<void> next = reader.refresh(B, std::nullopt, TaskReplyReader::Refresh::Retry);
        // The gate is still closed, so A's task can end here only because B's read superseded it.
        // B's read must still count as loading afterwards.
        QCoro::waitFor(std::move(late));
        QVERIFY(reader.loading());
        testsupport::writeAll(gate, "go");
        QCoro::waitFor(std::move(next));
        QCOMPARE(reader.detail()->id, B);
        QCOMPARE(reader.error(), std::nullopt);
        QVERIFY(!reader.loading());

        // Stopped (the page hidden), then read again (shown again) before the first read ended.
        QFile::remove(gate);
        setVerbs({{detailKey(A), held(detail(A, "t2"))}});
        TaskReplyReader stopped(reads());
        QCoro::Task<void> ended = stopped.refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry);
        QTRY_COMPARE(runs().size(), 1);
        // Stopping clears loading() at once, before the stopped read's own task has ended.
        stopped.stop();
        QVERIFY(!stopped.loading());
        // The same thread is asked for again while the first task is still unwinding. This must
        // begin a new read and not return at once as a duplicate refresh does.
        QCoro::Task<void> again = stopped.refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry);
        QCoro::waitFor(std::move(ended));
        QVERIFY(stopped.loading());
        // The end of a stopped read is not reported as a failure, and it does not clear the
        // loading state that now belongs to the new read.
        QCOMPARE(stopped.error(), std::nullopt);
        testsupport::writeAll(gate, "go");
        QCoro::waitFor(std::move(again));
        QCOMPARE(stopped.detail()->latestTurnId, "t2");
        QVERIFY(!stopped.loading());
    }

    void failedReads_data() {
        QTest::addColumn<bool>("held");
        QTest::addColumn<QJsonObject>("failure");
        QTest::addColumn<QString>("error");
        // With an earlier detail to fall back on, the message says that the last read answer is
        // shown below. With nothing held, it asks for a retry or a return to the original session.
        QTest::newRow("failure, a detail held") << true << failing(1) << "更新失败，下面是上次读取的回答。";
        QTest::newRow("failure, nothing held")
            << false << failing(1) << "无法读取此会话的回答，请重试或回原会话。";
        // The size message stays the same in both cases; a held detail only adds the sentence
        // about the last read answer.
        QTest::newRow("too large, a detail held")
            << true << failing(65) << "会话内容过大，暂时无法读取，请回原会话查看。下面是上次读取的回答。";
        QTest::newRow("too large, nothing held")
            << false << failing(65) << "会话内容过大，暂时无法读取，请回原会话查看。";
        // The bridge succeeds here, but the record carries thread B's id while A was asked for.
        // That counts as a failed read, and A's held detail stays.
        QTest::newRow("another thread's detail")
            << true << answering("detail", detail(B, "t1")) << "更新失败，下面是上次读取的回答。";
    }

    void failedReads() {
        QFETCH(bool, held);
        QFETCH(QJsonObject, failure);
        QFETCH(QString, error);
        TaskReplyReader reader(reads());
        if (held) {
            setVerbs({{detailKey(A), answering("detail", detail(A, "t1"))}});
            QCoro::waitFor(reader.refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry));
        }
        // Taken before the failing read, and empty when nothing is held. A failure must leave it
        // as it was, so it keeps telling the age of the shown copy.
        const std::optional<double> readAt = reader.readAt();
        // The gap makes a wrong update visible: a read time set by the failure would be 60 seconds
        // later than the saved one.
        m_clock->advance(60);
        setVerbs({{detailKey(A), failure}});
        QCoro::waitFor(reader.refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry));
        QCOMPARE(reader.error(), error);
        QCOMPARE(reader.detail().has_value(), held);
        QCOMPARE(reader.readAt(), readAt);
        QVERIFY(!reader.loading());
        // The next read clears the error as it starts.
        QJsonObject slow = answering("detail", detail(A, "t2"));
        slow.insert("sleepMs", 200);
        setVerbs({{detailKey(A), slow}});
        reader.refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry);
        // Compared while the slow read is still running, so the error was cleared by the start of
        // the read and not by its success. Progress reads differ: their error stays until the next
        // result.
        QCOMPARE(reader.error(), std::nullopt);
        QVERIFY(waitUntilLoaded(reader));
        QCOMPARE(reader.detail()->latestTurnId, "t2");
    }

    // The reader keeps the failure rather than a finished sentence: a change of language signals
    // errorChanged once and gives the English text with no read in between.
    void failureTextFollowsTheLanguage() {
        setVerbs({{detailKey(A), failing(1)}});
        TaskReplyReader reader(reads());
        QCoro::waitFor(reader.refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry));
        QSignalSpy changed(&reader, &TaskReplyReader::errorChanged);
        L10n::applyPreference(QStringLiteral("en"));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(reader.errorText(),
                 "Could not read this session's answer. Please retry or go back to the original session.");
    }

    void progressReads() {
        const QJsonArray questions{
            QJsonObject{{"id", "q"}, {"text", "Which?"}, {"options", QJsonArray{"a", "b"}}}};
        setVerbs({{progressKey(A),
                   answering("progress", progress(A, "t1", "waiting", {{"questions", questions}}))}});
        TaskReplyReader reader(reads());
        QCoro::waitFor(reader.refreshProgress(A));
        QCOMPARE(reader.questions().size(), 1);
        QCOMPARE(reader.progressReadAt(), m_clock->now());

        setVerbs({{progressKey(A), failing(65)}});
        QCoro::waitFor(reader.refreshProgress(A));
        // Status 65 has no wording of its own for progress; it gets the general text about the
        // last read content.
        QCOMPARE(reader.progressError(), "进度更新失败，显示上次读取内容。");
        QCOMPARE(reader.progress()->turnId, "t1");
        QVERIFY(reader.questions().isEmpty()); // not answerable while the progress may be stale

        // The earlier error stays visible while the next read of the same thread (once the failure's wait is
        // over) runs.
        m_clock->advance(CodexThreadReads::kFirstRetrySeconds);
        QJsonObject slow = answering("progress", progress(A, "t2", "working"));
        slow.insert("sleepMs", 200);
        setVerbs({{progressKey(A), slow}});
        QCoro::Task<void> next = reader.refreshProgress(A);
        QCOMPARE(reader.progressError(), "进度更新失败，显示上次读取内容。");
        // As with the detail, a second refresh during a running read returns at once. The single
        // run counted below confirms that it started no bridge.
        QVERIFY(reader.refreshProgress(A).isReady());
        QCoro::waitFor(std::move(next));
        QCOMPARE(reader.progressError(), std::nullopt);
        QCOMPARE(reader.progress()->turnId, "t2");
        QCOMPARE(runs().size(), 1);

        // Another thread starts from nothing.
        setVerbs({{progressKey(B), answering("progress", progress(A, "t3", "working"))}});
        // The answer is scripted with thread A's id, so this read of B is refused. A's progress
        // was dropped when B was asked for, which is why the message is the one for nothing held.
        QCoro::waitFor(reader.refreshProgress(B));
        QCOMPARE(reader.progress(), std::nullopt);
        QCOMPARE(reader.progressReadAt(), std::nullopt);
        QCOMPARE(reader.progressError(), "无法读取会话进展，请重试或回原会话。");
    }

    void derivedValues_data() {
        QTest::addColumn<QJsonObject>("detailRecord");   // empty: the detail read fails
        QTest::addColumn<QJsonObject>("progressRecord"); // empty: no progress read
        QTest::addColumn<QString>("turn");
        QTest::addColumn<QString>("current"); // answer text, "-" for none
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("notice"); // interruption message, or the empty-answer notice
        // The turn that may be shown as completed, or "-" when there is none.
        QTest::addColumn<QString>("completion");

        const QJsonObject saved = answer("m1", "t1", "saved answer");
        const QJsonObject withChanges = answer(
            "m2", "t2", "same",
            {{"changes", QJsonArray{QJsonObject{
                             {"path", "a.py"}, {"kind", "add"}, {"diff", ""}, {"truncated", false}}}}});
        // Without progress the detail's latest turn is the current one, and its answer is the
        // current answer. No completion is given.
        QTest::newRow("no progress, the detail's answer")
            << detail(A, "t1", {{"answer", saved}, {"prompt", "fix it"}}) << QJsonObject() << "t1"
            << "saved answer"
            << "-"
            << "fix it"
            << "-"
            << "-";
        // Progress decides the current turn. The saved answer of t1 becomes the previous one, and
        // t1's prompt is not carried over to t2. The empty-answer notice stays away here, unlike
        // in the later row where no earlier answer exists.
        QTest::newRow("a newer turn without answer or prompt")
            << detail(A, "t1", {{"answer", saved}, {"prompt", "fix it"}}) << progress(A, "t2", "working")
            << "t2"
            << "-"
            << "saved answer"
            << "-"
            << "-"
            << "-";
        // Both records hold answer m2 of turn t2 with the same text. The detail's copy wins
        // because it also carries the file changes, which the live one lacks.
        QTest::newRow("the same answer in both: the saved copy")
            << detail(A, "t2", {{"answer", withChanges}})
            << progress(A, "t2", "finished", {{"answer", answer("m2", "t2", "same")}}) << "t2"
            << "same+changes"
            << "-"
            << "-"
            << "-"
            << "t2";
        // The id and turn match but the text does not, so the live text is shown, without the
        // changes saved with the older text.
        QTest::newRow("the live answer differs")
            << detail(A, "t2", {{"answer", withChanges}})
            << progress(A, "t2", "working", {{"answer", answer("m2", "t2", "newer")}}) << "t2"
            << "newer"
            << "-"
            << "-"
            << "-"
            << "-";
        // The reason is matched without regard to case and quoted after trimming, in its original
        // capitals.
        QTest::newRow("rate limited, in capitals, padded")
            << detail(A, "t1")
            << progress(A, "t1", "interrupted", {{"failureReason", "  HTTP 429: EXCEEDED RETRY LIMIT \n"}})
            << "t1"
            << "-"
            << "-"
            << "-"
            << "本轮请求失败：已达到 Codex 的用量或频率上限，请稍后再试或查看额度（原文：HTTP 429: EXCEEDED RETRY "
               "LIMIT）"
            << "-";
        // The same words without the 429 are not read as a usage limit: the trimmed reason is
        // shown alone, with no explanation before it.
        QTest::newRow("interrupted for another reason")
            << detail(A, "t1")
            << progress(A, "t1", "interrupted", {{"failureReason", " exceeded retry limit \n"}}) << "t1"
            << "-"
            << "-"
            << "-"
            << "本轮请求失败：exceeded retry limit"
            << "-";
        // A reason made of spaces counts as no reason, so the general interruption text is used.
        QTest::newRow("interrupted, blank reason")
            << detail(A, "t1") << progress(A, "t1", "interrupted", {{"failureReason", "   "}}) << "t1"
            << "-"
            << "-"
            << "-"
            << "本轮已中断，可回原会话查看原因或继续。"
            << "-";
        // The progress is the same as in the row above. Only the detail's status turns the wording
        // from interrupted into failed.
        QTest::newRow("failed, by the detail's status alone")
            << detail(A, "t1", {{"latestTurnStatus", "failed"}})
            << progress(A, "t1", "interrupted", {{"failureReason", "   "}}) << "t1"
            << "-"
            << "-"
            << "-"
            << "本轮请求失败，可回原会话查看原因或继续。"
            << "-";
        QTest::newRow("failed on the network")
            << detail(A, "t1", {{"latestTurnStatus", "failed"}})
            << progress(A, "t1", "interrupted",
                        {{"failureReason", "stream disconnected before completion: idle timeout"}})
            << "t1"
            << "-"
            << "-"
            << "-"
            << "本轮请求失败：网络连接中断或超时，请检查网络后重试（原文：stream disconnected before completion: "
               "idle timeout）"
            << "-";
        // An answer with empty text is still an answer, so current is "" and not "-". It has
        // nothing to show, so the notice appears and the finished turn is not offered as a
        // completion.
        QTest::newRow("finished, empty answer, no images")
            << detail(A, "t1") << progress(A, "t1", "finished", {{"answer", answer("m", "t1", "")}}) << "t1"
            << ""
            << "-"
            << "-"
            << "暂无已保存的 Agent 回答。"
            << "-";
        // One image in the detail is enough for the completion t1, although the text is still
        // empty and the notice stays.
        QTest::newRow("finished, empty answer, an image in the detail")
            << detail(A, "t1", {{"images", QJsonArray{"/tmp/i.png"}}})
            << progress(A, "t1", "finished", {{"answer", answer("m", "t1", "")}}) << "t1"
            << ""
            << "-"
            << "-"
            << "暂无已保存的 Agent 回答。"
            << "t1";
        // The progress says finished and has an answer, but no completion is given until a detail
        // has been read.
        QTest::newRow("finished, but the detail read failed")
            << QJsonObject() << progress(A, "t1", "finished", {{"answer", answer("m", "t1", "done")}}) << "t1"
            << "done"
            << "-"
            << "-"
            << "-"
            << "-";
        // The kind decides the label, so the file name in the prompt is not shown. The detail's
        // prompt belongs to t1 and plays no part.
        QTest::newRow("an image attachment prompt")
            << detail(A, "t1", {{"prompt", "old"}})
            << progress(A, "t2", "working", {{"prompt", "see.png"}, {"promptKind", "image-attachment"}})
            << "t2"
            << "-"
            << "-"
            << "图片附件"
            << "暂无已保存的 Agent 回答。"
            << "-";
        // An empty live prompt is treated as missing. Both records are about t1, so the detail's
        // prompt is used together with its kind.
        QTest::newRow("an empty live prompt falls back to the detail's")
            << detail(A, "t1", {{"prompt", "report.pdf"}, {"promptKind", "file-attachment"}})
            << progress(A, "t1", "working", {{"prompt", ""}}) << "t1"
            << "-"
            << "-"
            << "文件附件"
            << "暂无已保存的 Agent 回答。"
            << "-";
    }

    void derivedValues() {
        QFETCH(QJsonObject, detailRecord);
        QFETCH(QJsonObject, progressRecord);
        QFETCH(QString, turn);
        QFETCH(QString, current);
        QFETCH(QString, previous);
        QFETCH(QString, prompt);
        QFETCH(QString, notice);
        QFETCH(QString, completion);
        // An empty detail record stands for a failed read. An empty progress record is scripted
        // too but goes unused, as the refresh that would ask for it is skipped.
        setVerbs({{detailKey(A), detailRecord.isEmpty() ? failing(1) : answering("detail", detailRecord)},
                  {progressKey(A), answering("progress", progressRecord)}});
        TaskReplyReader reader(reads());
        // The progress first: a failed detail read holds back the thread's next poll.
        if (!progressRecord.isEmpty())
            QCoro::waitFor(reader.refreshProgress(A));
        QCoro::waitFor(reader.refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry));

        // Keeps "no answer" apart from "an answer with empty text", and marks an answer that
        // carries changes, so that a row can tell which of two copies with equal text was chosen.
        const auto text = [](const std::optional<CodexAnswer>& a) {
            if (!a)
                return QStringLiteral("-");
            return a->text + (a->changes ? QStringLiteral("+changes") : QString());
        };
        QCOMPARE(reader.currentTurnID(), turn);
        QCOMPARE(text(reader.currentAnswer()), current);
        QCOMPARE(text(reader.previousAnswer()), previous);
        QCOMPARE(reader.currentPrompt().value_or("-"), prompt);
        // The interruption message comes first and the empty-answer notice is looked at only
        // without one, so a row with an interruption says nothing about the notice.
        QCOMPARE(reader.interruptionMessage().value_or(reader.emptyMessage().value_or("-")), notice);
        QCOMPARE(reader.displayedCompletionID().value_or("-"), completion);
    }

    // The same missing answer is worded in two ways: as still being read while the detail loads,
    // and as not saved once the read has ended.
    void emptyMessageWhileLoading() {
        QJsonObject slow = answering("detail", detail(A, "t1"));
        slow.insert("sleepMs", 200);
        setVerbs({{detailKey(A), slow}});
        TaskReplyReader reader(reads());
        reader.refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry);
        QCOMPARE(reader.emptyMessage(), "正在读取回答…");
        QVERIFY(waitUntilLoaded(reader));
        QCOMPARE(reader.emptyMessage(), "暂无已保存的 Agent 回答。");
    }

    void artifactInput() {
        // These changes sit on the detail itself and not inside its answer, which is how they can
        // be tied to the detail's turn t1.
        const QJsonObject changeRecord{
            {"path", "src/a.py"}, {"kind", "add"}, {"diff", ""}, {"truncated", false}};
        setVerbs(
            {{detailKey(A),
              answering("detail",
                        detail(A, "t1",
                               {{"answer", answer("m", "t1", "text", {{"images", QJsonArray{"/a.png"}}})},
                                {"changes", QJsonArray{changeRecord}}}))},
             {progressKey(A),
              answering("progress", progress(A, "t2", "working",
                                             {{"answer", answer("n", "t2", "live",
                                                                {{"images", QJsonArray{"/b.png"}}})}}))}});
        TaskReplyReader reader(reads());
        QCoro::waitFor(reader.refresh(A, std::nullopt, TaskReplyReader::Refresh::Retry));
        ReplyArtifactInput input = reader.artifactInput("/work");
        // The owner joins preview id, thread and turn with colons. Only the preview id is put in
        // capitals; the thread id keeps its lower case.
        QCOMPARE(input.owner, reader.previewID().toString(QUuid::WithoutBraces).toUpper() + ":" + A + ":t1");
        QCOMPARE(input.cwd, "/work");
        QCOMPARE(input.text, "text");
        QCOMPARE(input.images, QStringList{"/a.png"}); // the detail has no images of its own: the answer's
        QCOMPARE(input.changes.size(), 1);

        // The progress moves the current turn from t1 to t2, so owner, text and images all change
        // to the live answer's with no new detail read.
        QCoro::waitFor(reader.refreshProgress(A));
        input = reader.artifactInput("/work");
        QVERIFY(input.owner.endsWith(":" + A + ":t2"));
        QCOMPARE(input.text, "live");
        QCOMPARE(input.images, QStringList{"/b.png"});
        QVERIFY(input.changes.isEmpty()); // the detail's changes belong to another turn
    }

    // An attachment kind replaces the prompt's text altogether, while the kind "text" or no kind
    // at all passes it through.
    void promptLabels() {
        QCOMPARE(TaskReplyReader::promptLabel("anything", QStringLiteral("image-attachment")), "图片附件");
        QCOMPARE(TaskReplyReader::promptLabel("a.pdf", QStringLiteral("file-attachment")), "文件附件");
        QCOMPARE(TaskReplyReader::promptLabel("hello", QStringLiteral("text")), "hello");
        QCOMPARE(TaskReplyReader::promptLabel("hello", std::nullopt), "hello");
    }
};

// Runs the tests under a core application without a GUI, which still provides the event loop the
// awaited reads depend on. The moc include after it is needed because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestTaskReplyReader)
#include "test_task_reply_reader.moc"
