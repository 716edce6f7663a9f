/*
 * Drives a CodexObserver through full reads, task polls, reconnects and session opening, and
 * checks what it then publishes. Reads reach the observer either through a bridge process that
 * plays a scripted scenario and records its runs, or directly as ready-made snapshots. The
 * scenario must be set before the call that starts a bridge, and the clock is set by hand, so ages
 * and merge results follow from the numbers in each test. Reads through a bridge end later and are
 * awaited with QTRY or QCoro::waitFor, while reads given directly have ended when the call
 * returns.
 */
#include "BridgeFixture.h"
#include "ObserverFixture.h"

#include "fakes/LogCapture.h"
#include "l10n/Localization.h"

#include <QFile>

using namespace bridgefixture;

namespace {

// The expected text is the Chinese one, so comparisons with it hold only while zh-Hans is the
// language in use; a test that switches to English has to switch back.
const QString kUpdateFailed = QStringLiteral("无法更新 Codex 状态");

// Builds the bytes a bridge would print and parses them back, so the result can be nested in a
// scenario or given extra fields first. Mind the order of the last two parameters: here the
// limits' time comes before hasMore, while SnapshotFixture takes hasMore first.
QJsonObject snapshotJson(double observedAt, const QList<QJsonObject>& threads, const QJsonObject& limits = {},
                         std::optional<double> limitsObservedAt = std::nullopt, bool hasMore = false) {
    return QJsonDocument::fromJson(snapshotBytes({observedAt, threads, limits, hasMore, limitsObservedAt}))
        .object();
}

// One "codex" bucket with a single window. The remaining percentage is the value tests tell apart:
// a snapshot with bucketWith(42) shows up as "42%" in the observer's summary.
QJsonObject bucketWith(double remaining) {
    return QJsonObject{
        {"codex", QJsonObject{{"windows", QJsonArray{windowJson(remaining, 300, 1'900'000'000.0)}}}}};
}

// Scenario action for a bridge that prints this JSON. The extra fields sit beside "stdout" and
// control the run itself, such as sleepMs or waitForFiles to hold the answer back.
QJsonObject answer(const QJsonObject& stdoutJson, const QJsonObject& extra = {}) {
    return withFields({{"stdout", stdoutJson}}, extra);
}

// Needs a snapshot to be there, since it is dereferenced unchecked. The ids keep the snapshot's
// order, so a comparison checks order as well as content.
QStringList threadIds(const CodexObserver& observer) {
    QStringList list;
    for (const CodexTask& t : observer.snapshot()->threads)
        list << t.id;
    return list;
}

// Counts recorded bridge runs by their verb. A full read is recorded with an empty verb and a poll
// with "--tasks", so runsOf("") counts full reads and not all runs.
int runsOf(const QString& verb) {
    int n = 0;
    for (const QJsonObject& run : runs())
        n += run.value("verb").toString() == verb ? 1 : 0;
    return n;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the one
// of the same name. init() runs again before each row, so no row may rely on what an earlier one
// left behind.
class TestCodexObserver : public ObserverTestCase {
    Q_OBJECT
    QString m_gate;

private slots:
    // This slot takes the place of the base class's init(), so the base set-up runs only because
    // it is called here.
    void init() {
        ObserverTestCase::init();
        // The counter outlives the test objects' set-up, giving each test its own gate path. With
        // a shared path, a gate file written by one test would release the bridge of the next one
        // at once.
        static int n = 0;
        m_gate = testsupport::testRoot() + "/gate-" + QString::number(++n);
    }

    void refreshWhileAFullReadIsInFlightStartsNoBridge() {
        // The bridge holds its answer until the gate file exists, so the test decides how long the
        // read stays in flight instead of racing a timer.
        setScenario({{"", answer(snapshotJson(m_t0, {taskJson(ids::A, "working")}),
                                 {{"waitForFiles", QJsonArray{m_gate}}})}});
        ObserverFixture f("in-flight");
        CodexObserver& observer = f.make();
        QSignalSpy refreshing(&observer, &CodexObserver::refreshingChanged);
        observer.refresh();
        QVERIFY(observer.refreshing());
        // Waits until the bridge has recorded its run. Only then do the further refreshes surely
        // fall into a read whose process is already going.
        QTRY_COMPARE(runs().size(), 1);
        observer.refresh();
        observer.refresh();
        testsupport::writeAll(m_gate, "go");
        QTRY_VERIFY(!observer.refreshing());
        QCOMPARE(runs().size(), 1);
        // One change to true and one back to false: the two refreshes made meanwhile neither start
        // a read nor signal anything.
        QCOMPARE(refreshing.count(), 2);
        QCOMPARE(threadIds(observer), QStringList{ids::A});
    }

    void stopDuringAReadTerminatesItsBridge() {
        // The bridge would sleep for 60 s, far beyond the 5 s allowed below, so its early end can
        // only come from stop().
        setScenario({{"", answer(snapshotJson(m_t0, {taskJson(ids::B, "working")}), {{"sleepMs", 60000}})}});
        ObserverFixture f("stop");
        CodexObserver& observer = f.make();
        // Thread A is in place before the read that would bring B. If the cancelled answer were
        // merged after all, the thread list would show it.
        f.feed({m_t0, {taskJson(ids::A, "working")}});
        observer.refresh();
        QTRY_COMPARE(runs().size(), 1);
        const qint64 pid = runs().first().value("pid").toInteger();
        // The spies are made after the feed and the start of the read, so they count only what
        // stop() and the cancelled read cause.
        QSignalSpy snapshots(&observer, &CodexObserver::snapshotChanged);
        QSignalSpy errors(&observer, &CodexObserver::errorChanged);
        QSignalSpy ended(&observer, &CodexObserver::fullReadEnded);
        observer.stop();
        QVERIFY(!observer.refreshing());
        QTRY_VERIFY_WITH_TIMEOUT(notRunning(pid), 5000);
        // The cancelled read comes back and must change nothing.
        QTRY_COMPARE(ended.count(), 1);
        // The second argument of fullReadEnded tells whether the read was accepted. A cancelled
        // read still reports its end, with false.
        QCOMPARE(ended.first().at(1).toBool(), false);
        QCOMPARE(snapshots.count(), 0);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(threadIds(observer), QStringList{ids::A});
        QVERIFY(!observer.refreshing());
    }

    // A slow full read that lands after a newer poll keeps the poll's threads but brings its limits.
    void mergeKeepsNewerThreadsAndTakesNewerLimits() {
        m_clock->setNow(110);
        // The poll carries what a poll could wrongly pass on: limits of 1 percent with a time of
        // their own. Its hasMore is true, so the merge below can show which read that flag came
        // from.
        const QJsonObject poll = snapshotJson(105, {taskJson(ids::A, "working")}, bucketWith(1), 105, true);
        // This read has no separate time for its limits, so they count as read at 100, the time of
        // the snapshot.
        QJsonObject full = snapshotJson(100, {taskJson(ids::B, "finished")}, bucketWith(42));
        // The read state belongs to the older read's threads. As those lose to the poll's, it must
        // not appear in the merged snapshot either.
        full.insert("codexReadState", QJsonObject{{"scope", "s"}, {"unread", QJsonArray{}}});
        setScenario({{"--tasks", answer(poll)}, {"", answer(full)}});
        ObserverFixture f("merge");
        CodexObserver& observer = f.make();

        QCoro::waitFor(observer.refreshTasks());
        QVERIFY(observer.snapshot());
        // A first poll alone: its limits are ignored.
        QVERIFY(observer.snapshot()->limits.isEmpty());
        // Zero stands for limits not read yet, older than any real read. That is why the full
        // read's limits from 100 are taken below although its threads are not.
        QCOMPARE(observer.snapshot()->limitsObservedAt, std::optional<double>(0));
        QCOMPARE(observer.summary(), QStringLiteral("\u2014"));

        observer.refresh();
        QTRY_VERIFY(!observer.refreshing());
        const CodexSnapshot& merged = *observer.snapshot();
        // Threads, hasMore and observedAt go together and come from the poll, 105 being newer than
        // 100. The limits and their time come from the full read.
        QCOMPARE(merged.observedAt, 105.0);
        QCOMPARE(threadIds(observer), QStringList{ids::A});
        QCOMPARE(merged.hasMore, true);
        QVERIFY(!merged.codexReadState);
        QCOMPARE(merged.limits.keys(), QStringList{"codex"});
        QCOMPARE(merged.limitsObservedAt, std::optional<double>(100));
        QCOMPARE(observer.summary(), QStringLiteral("42%"));

        // A later poll keeps those limits.
        m_clock->setNow(112);
        // The poll's limits, 7 percent read at 108, are newer than the kept ones from 100. So it
        // is the kind of read and not the age that leaves 42% in place.
        setScenario(
            {{"--tasks", answer(snapshotJson(108, {taskJson(ids::C, "working")}, bucketWith(7), 108))}});
        QCoro::waitFor(observer.refreshTasks());
        QCOMPARE(threadIds(observer), QStringList{ids::C});
        QCOMPARE(observer.snapshot()->limitsObservedAt, std::optional<double>(100));
        QCOMPARE(observer.summary(), QStringLiteral("42%"));
    }

    // A full read given again from a kept answer is newer than its limits: its threads are taken, and its limits
    // only when they were read after the ones shown, which keep their time otherwise.
    void aKeptAnswersOlderLimitsDoNotReplaceNewerOnes_data() {
        QTest::addColumn<double>("keptLimitsAt");
        QTest::addColumn<double>("shownLimitsAt");
        QTest::addColumn<QString>("summary");
        // The first read shows 42% read at 100. Limits from 90 are older, so 42% and its time 100
        // stay; limits from 105 are newer, so 7% is shown with the time 105, not the 110 of the
        // snapshot that carried them.
        QTest::newRow("read before the ones shown") << 90.0 << 100.0 << "42%";
        QTest::newRow("read after them") << 105.0 << 105.0 << "7%";
    }
    void aKeptAnswersOlderLimitsDoNotReplaceNewerOnes() {
        QFETCH(double, keptLimitsAt);
        QFETCH(double, shownLimitsAt);
        QFETCH(QString, summary);
        m_clock->setNow(112);
        ObserverFixture f("kept-limits");
        CodexObserver& observer = f.make();
        // A fixed read ends inside the call, so refreshing() is already false on the next line and
        // no waiting is needed.
        observer.refresh(
            fixedRead(SnapshotFixture(100, {taskJson(ids::A, "working")}, bucketWith(42), false, 100)));
        QVERIFY(!observer.refreshing());
        observer.refresh(fixedRead(
            SnapshotFixture(110, {taskJson(ids::B, "finished")}, bucketWith(7), false, keptLimitsAt)));
        QVERIFY(!observer.refreshing());
        QCOMPARE(observer.snapshot()->observedAt, 110.0);
        QCOMPARE(threadIds(observer), QStringList{ids::B});
        QCOMPARE(observer.snapshot()->limitsObservedAt, std::optional<double>(shownLimitsAt));
        QCOMPARE(observer.summary(), summary);
    }

    // An answer that says what the picture already says only moves the read times: nothing is published and
    // the parts are not asked again. Anything else (a change, an error shown, a topic followed since) is merged
    // as before.
    void anAnswerThatSaysTheSameOnlyMovesTheTime_data() {
        // "between" names what happens between two answers, and "published" tells whether the
        // second one must signal snapshotChanged. Only the row without any event or difference
        // expects silence.
        QTest::addColumn<QString>("between");
        QTest::addColumn<bool>("sameThreads");
        QTest::addColumn<bool>("published");
        QTest::newRow("nothing") << "" << true << false;
        QTest::newRow("a thread changed") << "" << false << true;
        QTest::newRow("a failed read") << "failure" << true << true;
        QTest::newRow("a topic followed") << "follow" << true << true;
        QTest::newRow("an older answer") << "older" << true << true;
    }

    void anAnswerThatSaysTheSameOnlyMovesTheTime() {
        QFETCH(QString, between);
        QFETCH(bool, sameThreads);
        QFETCH(bool, published);
        // Both times used for the second answer, 3 s after m_t0 and 5 s before it, lie in the past
        // of this clock, so the rules for snapshots from the future stay out of play.
        m_clock->setNow(m_t0 + 10);
        const QList<QJsonObject> threads{taskJson(ids::A, "finished", {{"turnId", "t1"}}),
                                         taskJson(ids::B, "working")};
        ObserverFixture f("same");
        CodexObserver& observer = f.make();
        observer.refresh(fixedRead(SnapshotFixture(m_t0, threads, bucketWith(42), false, m_t0)));
        QVERIFY(!observer.refreshing());
        if (between == QLatin1String("failure")) {
            // A failed poll shows its error at once, even on fresh data. The equal answer that
            // follows has to be published, because it also clears that error.
            setScenario({{"--tasks", QJsonObject{{"exit", 3}}}});
            QCoro::waitFor(observer.refreshTasks());
            QVERIFY(observer.error());
        } else if (between == QLatin1String("follow")) {
            observer.followedTopics().followTask(observer.tasks().first());
        }
        // Made only now, so that the first snapshot and the event in between are not counted.
        QSignalSpy snapshots(&observer, &CodexObserver::snapshotChanged);
        const double later = between == QLatin1String("older") ? m_t0 - 5 : m_t0 + 3;
        QList<QJsonObject> next = threads;
        if (!sameThreads)
            next[1] = taskJson(ids::B, "finished");
        observer.refresh(fixedRead(SnapshotFixture(later, next, bucketWith(42), false, later)));
        QVERIFY(!observer.refreshing());
        QCOMPARE(snapshots.count(), published ? 1 : 0);
        QVERIFY(!observer.error());
        // Times never move back here: an answer from 5 s before m_t0 leaves both at m_t0, while
        // one from 3 s after moves both forward, also when nothing is published.
        QCOMPARE(observer.snapshot()->observedAt, std::max(later, m_t0));
        QCOMPARE(observer.snapshot()->limitsObservedAt, std::optional<double>(std::max(later, m_t0)));
        QCOMPARE(observer.snapshot()->threads.at(1).state.word(),
                 QString(sameThreads ? "working" : "finished"));
        // Every view of the picture reads the snapshot that is there.
        QCOMPARE(observer.tasks().size(), 2);
        // Looks the thread up by id and compares it with the snapshot's own entry. A task list
        // kept from before the second answer would still say "working" in the row where B changed.
        QCOMPARE(observer.task(ids::B)->state, observer.snapshot()->threads.at(1).state);
        QVERIFY(!observer.task(ids::C));
    }

    // Which snapshot supplies threads and which supplies limits, for full reads in turn.
    void mergeOfFullReads_data() {
        // A null QJsonValue means that the snapshot gives no time for its limits, which then count
        // as read at the snapshot's own time. "limitsAt" is the time expected after both reads.
        QTest::addColumn<double>("firstAt");
        QTest::addColumn<QJsonValue>("firstLimitsAt");
        QTest::addColumn<double>("secondAt");
        QTest::addColumn<QJsonValue>("secondLimitsAt");
        QTest::addColumn<QString>("threadFrom");
        QTest::addColumn<QString>("limitsFrom");
        QTest::addColumn<double>("limitsAt");
        QTest::newRow("newer replaces both") << 100.0 << QJsonValue() << 101.0 << QJsonValue() << "second"
                                             << "second" << 101.0;
        // Threads: 105 beats 100, so the first stay. Limits: the first were read at 99 and the
        // second count as read at 100, so the second are taken.
        QTest::newRow("older keeps threads, takes limits when not older")
            << 105.0 << QJsonValue(99.0) << 100.0 << QJsonValue() << "first"
            << "second" << 100.0;
        // Same thread times as above, but the kept limits are from 104 and the offered ones from
        // 100, so nothing of the second read is taken.
        QTest::newRow("older limits than the kept ones")
            << 105.0 << QJsonValue(104.0) << 100.0 << QJsonValue(100.0) << "first"
            << "first" << 104.0;
        // A tie at 100 goes to the later read for threads. Its limits are from 90 and lose to the
        // kept ones, dated 100; in the next row they are from 100 too, and the tie goes to the
        // later read again.
        QTest::newRow("equal times take the new threads, not older limits")
            << 100.0 << QJsonValue() << 100.0 << QJsonValue(90.0) << "second"
            << "first" << 100.0;
        QTest::newRow("equal times take the new one")
            << 100.0 << QJsonValue() << 100.0 << QJsonValue(100.0) << "second"
            << "second" << 100.0;
        // Now is 110: a kept read from the future (the clock was set back) must not freeze the picture.
        QTest::newRow("kept read an hour ahead loses")
            << 3710.0 << QJsonValue() << 109.0 << QJsonValue() << "second"
            << "second" << 109.0;
        // Together with the next row this fixes how far ahead a kept time may lie: 115 is 5 s past
        // now and still beats 109, while 116 is 6 s past and loses both threads and limits.
        QTest::newRow("kept read 5 s ahead still wins")
            << 115.0 << QJsonValue() << 109.0 << QJsonValue() << "first"
            << "first" << 115.0;
        QTest::newRow("kept limits 6 s ahead lose")
            << 116.0 << QJsonValue() << 109.0 << QJsonValue() << "second"
            << "second" << 109.0;
    }
    void mergeOfFullReads() {
        QFETCH(double, firstAt);
        QFETCH(QJsonValue, firstLimitsAt);
        QFETCH(double, secondAt);
        QFETCH(QJsonValue, secondLimitsAt);
        QFETCH(QString, threadFrom);
        QFETCH(QString, limitsFrom);
        QFETCH(double, limitsAt);
        m_clock->setNow(110);
        // Each snapshot differs in its thread id and in its remaining percentage, so the source of
        // the threads and that of the limits can be read off separately.
        auto snapshot = [](double at, QJsonValue limitsAt, const QString& id, double remaining) {
            return SnapshotFixture(
                at, {taskJson(id, "working")},
                QJsonObject{
                    {"codex", QJsonObject{{"windows", QJsonArray{windowJson(remaining, 300, 1e10)}}}}},
                false, limitsAt.isDouble() ? std::optional<double>(limitsAt.toDouble()) : std::nullopt);
        };
        ObserverFixture f("merge-full");
        CodexObserver& observer = f.make();
        f.feed(snapshot(firstAt, firstLimitsAt, ids::A, 11));
        f.feed(snapshot(secondAt, secondLimitsAt, ids::B, 22));
        QCOMPARE(threadIds(observer), QStringList{threadFrom == "first" ? ids::A : ids::B});
        QCOMPARE(observer.snapshot()->limits.value("codex").windows.at(0).remainingPercent,
                 limitsFrom == "first" ? 11.0 : 22.0);
        QCOMPARE(observer.snapshot()->limitsObservedAt, std::optional<double>(limitsAt));
    }

    // A snapshot dated an hour ahead (the wall clock was set back) neither freezes the picture nor stays fresh:
    // the next read replaces it, and from then on age counts as usual.
    void futureSnapshotIsReplacedAndAges() {
        m_clock->setNow(1000);
        ObserverFixture f("future");
        CodexObserver& observer = f.make();
        // 4600 is 3600 s past the clock. It counts as fresh while it is shown, yet the read dated
        // 1000 replaces it although its time is lower.
        f.feed(SnapshotFixture(4600, {taskJson(ids::A, "working")}));
        QVERIFY(observer.fresh());
        f.feed(SnapshotFixture(1000, {taskJson(ids::B, "finished")}));
        QCOMPARE(threadIds(observer), QStringList{ids::B});
        // The age is now one second over the limit, counted from the second snapshot. Counted from
        // 4600 it would still be negative, and the picture would stay fresh.
        m_clock->setNow(1000 + CodexObserver::kFreshSeconds + 1);
        QVERIFY(!observer.fresh());
    }

    // A failed full read stays quiet while the snapshot is young: at 119 s no error shows, at 121
    // s it does. A failed poll has no such grace.
    void errorGraceOfFullReadsAndPolls() {
        ObserverFixture f("grace");
        CodexObserver& observer = f.make();
        f.feed({m_t0, {taskJson(ids::A, "working")}});
        setScenario({{"", QJsonObject{{"exit", 1}}}, {"--tasks", QJsonObject{{"exit", 1}}}});

        m_clock->setNow(m_t0 + 119);
        observer.refresh();
        QTRY_VERIFY(!observer.refreshing());
        // Shows that the read really ran and failed. Without this check, a refresh that started no
        // bridge would also leave the error empty.
        QCOMPARE(runsOf(""), 1);
        QVERIFY(!observer.error());

        m_clock->setNow(m_t0 + 121);
        observer.refresh();
        QTRY_VERIFY(!observer.refreshing());
        QCOMPARE(observer.errorText(), kUpdateFailed);
        QCOMPARE(threadIds(observer), QStringList{ids::A}); // a failed read keeps the snapshot

        // The next accepted snapshot clears it; a failed poll sets it even on young data.
        f.feed({m_t0 + 120, {taskJson(ids::A, "working")}});
        QVERIFY(!observer.error());
        m_clock->setNow(m_t0 + 121);
        QCoro::waitFor(observer.refreshTasks());
        QCOMPARE(observer.errorText(), kUpdateFailed);
        setScenario({{"--tasks", answer(snapshotJson(m_t0 + 121, {taskJson(ids::B, "working")}))}});
        QCoro::waitFor(observer.refreshTasks());
        QVERIFY(!observer.error());
        QCOMPARE(threadIds(observer), QStringList{ids::B});
    }

    // While Codex fills its index from the session records the island says why reading is slow, or why it
    // waits; any other failure of the bridge is a failed update.
    void failuresSayWhy_data() {
        QTest::addColumn<int>("exit");
        QTest::addColumn<QString>("text");
        // The exit code of the bridge picks the text: 75 and 76 have their own, and 1 gets the
        // general one.
        QTest::newRow("indexing") << 75 << QStringLiteral("Codex 正在整理会话记录，读取会慢一些");
        QTest::newRow("too large to index")
            << 76
            << QStringLiteral(
                   "Codex 尚未整理会话记录，其中有超过 256 MB 的记录（或文件夹超过 4096 个）；为免占用数 GB 内存，暂不读取。请把过大的记录移出 Codex 的 sessions 文件夹");
        QTest::newRow("another failure") << 1 << kUpdateFailed;
    }
    void failuresSayWhy() {
        QFETCH(int, exit);
        QFETCH(QString, text);
        ObserverFixture f("why");
        CodexObserver& observer = f.make();
        setScenario({{"", QJsonObject{{"exit", exit}}}, {"--tasks", QJsonObject{{"exit", exit}}}});
        // There is no snapshot yet whose age could excuse the failure, so the full read shows its
        // error at once. After the feed clears it, the poll must bring the same text for the same
        // exit code.
        observer.refresh();
        QTRY_VERIFY(!observer.refreshing());
        QCOMPARE(observer.errorText(), text);
        f.feed({m_t0, {taskJson(ids::A, "working")}});
        QVERIFY(!observer.error());
        QCoro::waitFor(observer.refreshTasks());
        QCOMPARE(observer.errorText(), text);
    }

    void undecodableReadsFollowTheSameRules() {
        ObserverFixture f("undecodable");
        CodexObserver& observer = f.make();
        f.feed({m_t0, {taskJson(ids::A, "working")}});
        // Two ways of being unusable: the full read prints valid JSON that lacks the rest of a
        // snapshot, and the poll prints no JSON at all. At 60 s of age the first stays hidden and
        // the second shows, just as with failed exits.
        setScenario({{"", QJsonObject{{"stdoutText", "{\"observedAt\": 1}"}}},
                     {"--tasks", QJsonObject{{"stdoutText", "not json"}}}});
        m_clock->setNow(m_t0 + 60);
        observer.refresh();
        QTRY_VERIFY(!observer.refreshing());
        QVERIFY(!observer.error());
        QCoro::waitFor(observer.refreshTasks());
        QCOMPARE(observer.errorText(), kUpdateFailed);
    }

    // A failed read is logged in the codex category (kind and developer text) before its user text shows, once
    // for a run of the same failure; the error stays a text to render, so a language switch re-renders it.
    void failureIsLoggedAndFollowsTheLanguage() {
        setScenario({{"--tasks", QJsonObject{{"exit", 3}}}});
        // Runs the failing verb once without the observer to get the description its log line must
        // contain. The log is captured only afterwards, so this run cannot add to the count.
        const CodexResult<QByteArray> direct = run({"--tasks"});
        QVERIFY(!direct.ok());
        ObserverFixture f("logged");
        CodexObserver& observer = f.make();
        LogCapture log(QStringLiteral("app.marlune.desktop.codex"));
        QSignalSpy errors(&observer, &CodexObserver::errorChanged);
        QCoro::waitFor(observer.refreshTasks());
        QCOMPARE(observer.errorText(), kUpdateFailed);
        const QStringList warnings = log.messages(QtWarningMsg);
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains(codexErrorKindName(CodexError::Kind::FileReadUnknown)) &&
                     warnings.first().contains(direct.error().description),
                 qPrintable(warnings.first()));
        // The same failure again: neither a second warning nor a second errorChanged.
        QCoro::waitFor(observer.refreshTasks());
        QCOMPARE(log.messages(QtWarningMsg).size(), 1);
        QCOMPARE(errors.count(), 1);

        L10n::applyPreference(QStringLiteral("en"));
        // The switch alone signals errorChanged, with no new read, so that views fetch the text
        // again in the new language.
        QCOMPARE(errors.count(), 2);
        QCOMPARE(observer.errorText(), QStringLiteral("Could not update the Codex status"));
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QCOMPARE(observer.errorText(), kUpdateFailed);

        // After an accepted snapshot the same failure is news again.
        setScenario({{"--tasks", answer(snapshotJson(m_t0, {}))}});
        QCoro::waitFor(observer.refreshTasks());
        QVERIFY(!observer.error());
        setScenario({{"--tasks", QJsonObject{{"exit", 3}}}});
        QCoro::waitFor(observer.refreshTasks());
        QCOMPARE(log.messages(QtWarningMsg).size(), 2);
        // A language switch without an error shown emits nothing.
        setScenario({{"--tasks", answer(snapshotJson(m_t0, {}))}});
        QCoro::waitFor(observer.refreshTasks());
        errors.clear();
        L10n::applyPreference(QStringLiteral("en"));
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QCOMPARE(errors.count(), 0);
    }

    void reconnectReportsTheFirstRead_data() {
        QTest::addColumn<QJsonObject>("action");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("accepted") << answer(snapshotJson(m_t0, {})) << true;
        QTest::newRow("failed") << QJsonObject{{"exit", 1}} << false;
        // "[]" is valid JSON but not an object, so it fails on decoding although the bridge itself
        // ran well.
        QTest::newRow("undecodable") << QJsonObject{{"stdoutText", "[]"}} << false;
    }
    void reconnectReportsTheFirstRead() {
        QFETCH(QJsonObject, action);
        QFETCH(bool, accepted);
        // The "*" entry makes the bridge's other verbs fail. The connection therefore ends as
        // unavailable in each row, and the result of reconnect() must depend on the first full
        // read alone.
        setScenario({{"", action}, {"*", QJsonObject{{"exit", 1}}}});
        ObserverFixture f("reconnect");
        CodexObserver& observer = f.make();
        QCOMPARE(QCoro::waitFor(observer.reconnect()), accepted);
        QCOMPARE(observer.connection().state(), QStringLiteral("desktop_unavailable"));
        // The observer keeps running even when the first read failed, so stop() is needed in each
        // row. It ends the loops but does not drop an accepted snapshot.
        QVERIFY(observer.running());
        observer.stop();
        QCOMPARE(observer.hasSnapshot(), accepted);
    }

    void reconnectsInFlightEachGetTheirOwnRead() {
        // The second reconnect supersedes the first one's read; both reads can end before either caller resumes.
        setScenario(
            {{"", answer(snapshotJson(m_t0, {}), {{"sleepMs", 200}})}, {"*", QJsonObject{{"exit", 1}}}});
        ObserverFixture f("reconnect-twice");
        CodexObserver& observer = f.make();
        // A QCoro task starts running when it is called, and the bridge takes 200 ms to answer, so
        // the second reconnect comes while the first one's read is still going.
        QCoro::Task<bool> first = observer.reconnect();
        QCoro::Task<bool> second = observer.reconnect();
        QVERIFY(QCoro::waitFor(std::move(second)));
        // The superseded caller gets false although the scenario holds a good answer. It must also
        // get an answer at all: a caller left without one would hang here.
        QVERIFY(!QCoro::waitFor(std::move(first)));
        observer.stop();
    }

    void reconnectWithAnImmediateRead() {
        ObserverFixture f("reconnect-now");
        CodexObserver& observer = f.make();
        // The scenario holds no usable answer, so the true below can only come from the read that
        // was given.
        setScenario({{"*", QJsonObject{{"exit", 1}}}});
        QVERIFY(QCoro::waitFor(observer.reconnect(fixedRead(SnapshotFixture(m_t0)))));
        // Reports this reconnect's own read: the snapshot accepted by the call before does not
        // turn the failure into true.
        QVERIFY(!QCoro::waitFor(observer.reconnect(failingRead())));
        observer.stop();
    }

    // The loops with short periods: the poll repeats, the full read repeats with the bridge's own read, and
    // stop() ends both.
    void startRunsBothLoopsAndStopEndsThem() {
        setScenario({{"", answer(snapshotJson(m_t0, {taskJson(ids::B, "working")}))},
                     {"--tasks", answer(snapshotJson(m_t0, {taskJson(ids::A, "working")}))}});
        ObserverFixture f("loops");
        CodexObserver& observer = f.make({120, 40, 40});
        observer.start(fixedRead(SnapshotFixture(m_t0, {taskJson(ids::C, "working")})));
        QCOMPARE(threadIds(observer), QStringList{ids::C}); // the given read feeds only the first read
        // No bridge was started for the first full read, since the given one took its place. Later
        // full reads do use the bridge, as the counts below show.
        QCOMPARE(runsOf(""), 0);
        QTRY_VERIFY(runsOf("--tasks") >= 2);
        QTRY_VERIFY(runsOf("") >= 2);
        observer.stop();
        QVERIFY(!observer.running());
        // Taken after stop(), so it holds the runs of both loops up to that point; a loop still
        // alive would push the total past before + 1.
        const int before = runs().size();
        // One more full read, slow enough that the stopped loops would have started bridges meanwhile: when it
        // ends, it must be the only run since the stop. The scenario changes without forgetting earlier runs.
        const QJsonObject slow{
            {"record", recordPath()},
            {"verbs",
             QJsonObject{{"", answer(snapshotJson(m_t0, {taskJson(ids::B, "working")}), {{"sleepMs", 300}})},
                         {"--tasks", answer(snapshotJson(m_t0, {taskJson(ids::A, "working")}))}}}};
        testsupport::writeAll(scenarioPath(), QJsonDocument(slow).toJson());
        QSignalSpy ended(&observer, &CodexObserver::fullReadEnded);
        observer.refresh();
        // A read the stop cancelled may end here too, unaccepted.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(ended.cbegin(), ended.cend(),
                                             [](const QList<QVariant>& read) { return read.at(1).toBool(); }),
                                 5000);
        QCOMPARE(runs().size(), before + 1);
        QCOMPARE(runs().last().value("verb").toString(), QString());
    }

    void open() {
        ObserverFixture f("open");
        FakeCodexLauncher& launcher = f.launcher;
        launcher.opens = true;
        CodexObserver& observer = f.make();
        // An id that is not a UUID never reaches the launcher: it is not even asked to get ready,
        // and the observer shows no error.
        observer.sessionOpener().open(taskOf(taskJson("not-a-uuid", "working")));
        QCOMPARE(launcher.ensured, 0);
        QVERIFY(launcher.opened.isEmpty());
        QVERIFY(!observer.error());
        // Upper case is accepted, and the id is handed on exactly as it came, without lowering it.
        observer.sessionOpener().open(taskOf(taskJson(ids::A.toUpper(), "working")));
        QCOMPARE(launcher.opened, QStringList{ids::A.toUpper()});
        QCOMPARE(launcher.openedIn, QStringList{"/work"});
        QVERIFY(!observer.error());
        launcher.opens = false;
        observer.sessionOpener().open(taskOf(taskJson(ids::B, "working", {{"cwd", ""}})));
        QCOMPARE(launcher.openedIn.last(), QString()); // no folder: the launcher picks its own
        // Said for the thread it was about; what was read stays as it was.
        QCOMPARE(observer.sessionOpener().error().value_or(LocalizedText()).displayString(),
                 QStringLiteral("无法打开对应 Codex 会话"));
        QCOMPARE(observer.sessionOpener().errorThread(), ids::B);
        // The opener holds its own error, apart from the observer's, which speaks of reading only.
        QVERIFY(!observer.error());
        // The next open starts afresh.
        QSignalSpy changed(&observer.sessionOpener(), &CodexSessionOpener::errorChanged);
        launcher.opens = true;
        observer.sessionOpener().open(taskOf(taskJson(ids::A, "working")));
        QVERIFY(!observer.sessionOpener().error());
        // One signal for clearing the old error; the successful open itself adds none.
        QCOMPARE(changed.size(), 1);
    }
};

// Creates a QCoreApplication without any GUI, which gives the timers, processes and awaited tasks
// their event loop. The moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestCodexObserver)
#include "test_codex_observer.moc"
