/*
 * Drives the completion reminders of a CodexObserver with hand-made snapshots and a clock the
 * tests move themselves. A fixture holds the stored settings; make() builds the observer on them,
 * so anything a test wants to find at startup has to be stored before that call. Each feed() then
 * hands over one snapshot, after which the tests compare the pending and ready lists, the reminder
 * record in memory and the bytes stored under kKey. Pending means still to be announced as
 * finished, while ready also needs a current snapshot that shows the task as finished and without
 * a sync state.
 */
#include "ObserverFixture.h"
#include "codex/CodexSettings.h"

#include "l10n/Localization.h"

namespace {
// The key of the stored reminder record: the baseline time, the handled turns and what Codex
// itself shows as read.
const QString kKey = Setting::codexCompletionReminders.key();

using Reminders = QList<CodexCompletionReminder>;

// A finished task is identified for reminders by its thread id and turn together; eventAt is what
// gets compared with the baseline. extra adds fields such as syncState.
QJsonObject finished(const QString& id, const QString& turn, double eventAt, const QJsonObject& extra = {}) {
    return taskJson(id, "finished", withFields({{"turnId", turn}, {"eventAt", eventAt}}, extra));
}

// The list names the unread threads only. A finished thread that is missing from it counts as read
// in Codex, so an empty list means that everything finished has been read.
QJsonObject readState(const QString& scope, const QStringList& unread) {
    return QJsonObject{{"scope", scope}, {"unread", QJsonArray::fromStringList(unread)}};
}
} // namespace

class TestCodexReminders : public ObserverTestCase {
    Q_OBJECT

private slots:
    // With nothing stored, the baseline is the current time, so work that ended before the app's
    // first launch is not announced.
    void firstLaunchStartsFromNow() {
        ObserverFixture f("first");
        CodexObserver& observer = f.make();
        // Read back before any snapshot is fed: the record has to be stored by the startup itself,
        // or a restart before the first snapshot would set a later baseline.
        const auto stored = CompletionReminders::decode(*f.defaults->dataValue(kKey));
        QVERIFY(stored);
        QCOMPARE(stored->baselineAt, m_t0);
        QVERIFY(stored->handled.isEmpty());
        m_clock->advance(10);
        // A finished 5 s before the baseline and B 5 s after it, so only B is announced. The clock
        // was moved on by 10 s, which puts both events in the past.
        f.feed({m_clock->now(), {finished(ids::A, "t1", m_t0 - 5), finished(ids::B, "t1", m_t0 + 5)}});
        QCOMPARE(observer.completions().pendingCompletions(), (Reminders{{ids::B, "t1"}}));
        QCOMPARE(observer.completions().readyCompletions(), (Reminders{{ids::B, "t1"}}));
    }

    // The older setting holds one seen turn for each thread. Taking it over gives a baseline of 0
    // and not the current time, because the handled turns now tell old from new. B's turn, with an
    // event time of only 1, is therefore announced, while A's turn "1" is not.
    void legacySeenTurnsMigrate() {
        ObserverFixture f("legacy");
        f.defaults->setValue(Setting::codexSeenTurns.key(), QJsonObject{{ids::A, "1"}});
        CodexObserver& observer = f.make();
        QCOMPARE(observer.completions().reminders().baselineAt, 0.0);
        QCOMPARE(observer.completions().reminders().handled, (QMap<QString, QSet<QString>>{{ids::A, {"1"}}}));
        // The old setting is read but left in place.
        QVERIFY(f.defaults->contains(Setting::codexSeenTurns.key()));
        f.feed({m_clock->now(), {finished(ids::A, "1", 1), finished(ids::B, "9", 1)}});
        QCOMPARE(observer.completions().pendingCompletions(), (Reminders{{ids::B, "9"}}));
        m_clock->advance(3);
        // Handled turns are kept by turn and not by thread, so A's turn "2" is new although "1"
        // was seen. B was pending already and must not be added a second time.
        f.feed({m_clock->now(), {finished(ids::A, "2", 2), finished(ids::B, "9", 1)}});
        QCOMPARE(observer.completions().pendingCompletions(), (Reminders{{ids::B, "9"}, {ids::A, "2"}}));
    }

    // One value of the wrong type discards the whole old setting: A's entry is valid but is not
    // taken over either, and the start is that of a first launch, with the current time as
    // baseline.
    void legacyWithANonStringIsIgnored() {
        ObserverFixture f("legacy-bad");
        f.defaults->setValue(Setting::codexSeenTurns.key(), QJsonObject{{ids::A, "1"}, {ids::B, 2}});
        CodexObserver& observer = f.make();
        QCOMPARE(observer.completions().reminders().baselineAt, m_t0);
        QVERIFY(observer.completions().reminders().handled.isEmpty());
    }

    // A record that does not decode is kept as stored and no turn counts as unread for the run.
    void undecodableRecordIsKept() {
        ObserverFixture f("bad");
        // An object with an empty handled map and no baselineAt, which the decoder refuses. Its
        // exact bytes are compared again at the end.
        const QByteArray bytes("{\"handled\":{}}");
        f.defaults->setData(kKey, bytes);
        f.defaults->setValue(Setting::codexSeenTurns.key(), QJsonObject{{ids::A, "1"}});
        CodexObserver& observer = f.make();
        QCOMPARE(observer.completions().error(),
                 std::optional<LocalizedText>(tx("完成提醒记录读取失败，原记录已保留")));
        QCOMPARE(observer.completions().reminders().handled.value(ids::A),
                 QSet<QString>{"1"}); // legacy still read
        // This snapshot would normally do two things: announce B, whose event lies after the
        // baseline, and record it as read in Codex, as the unread list is empty. Neither may lead
        // to a write while the stored record is unreadable.
        f.feed({m_clock->now(),
                {finished(ids::B, "t", m_t0 + 1)},
                {},
                false,
                std::nullopt,
                readState("home", {})});
        QVERIFY(!observer.completions().hasUnreadResult(ids::B, QStringLiteral("t")));
        QVERIFY(observer.completions().pendingCompletions().isEmpty());
        // Marking and clearing are the two calls that otherwise store handled turns. Here they
        // must leave the stored bytes alone, since a write would replace the record that was kept.
        observer.completions().markResultSeen(ids::B, "t");
        observer.completions().clearCompletionReminders({{ids::B, "t"}});
        QCOMPARE(*f.defaults->dataValue(kKey), bytes);
    }

    void unreadTest_data() {
        QTest::addColumn<QString>("turn");
        QTest::addColumn<bool>("unread");
        QTest::newRow("current turn, after the baseline") << "t2" << true;
        QTest::newRow("empty turn id") << "" << false;
        QTest::newRow("handled turn") << "t1" << false;
        QTest::newRow("turn not in the snapshot") << "t3" << false;
        QTest::newRow("read in Codex") << "t-read" << false;
    }
    // A turn counts as unread only if it is the thread's current one, is not handled and is not
    // shown as read by Codex. Each row breaks one of these conditions or asks with an empty id.
    void unreadTest() {
        QFETCH(QString, turn);
        QFETCH(bool, unread);
        ObserverFixture f("unread");
        CodexObserver& observer = f.make();
        observer.completions().markResultSeen(ids::A, "t1");
        // Codex lists A as unread except in the row where it shows that turn as read.
        const QString current = turn == "t-read" ? turn : QStringLiteral("t2");
        f.feed({m_clock->now(),
                {finished(ids::A, current, m_t0 + 1)},
                {},
                false,
                std::nullopt,
                readState("home", turn == "t-read" ? QStringList{} : QStringList{ids::A})});
        // An empty turn column becomes an optional that holds an empty string, a different
        // question from no turn at all. Both must answer false; the second is asked on the last
        // line for every row.
        const std::optional<QString> asked = turn.isEmpty() ? std::optional<QString>(QString()) : turn;
        QCOMPARE(observer.completions().hasUnreadResult(ids::A, asked), unread);
        QVERIFY(!observer.completions().hasUnreadResult(ids::A, std::nullopt));
    }

    // Codex's own read marks belong to a scope, and a mark is only meaningful within it. The steps
    // build on one another: each feed starts from the entries the previous one left.
    void codexReadStateFollowsItsScope() {
        ObserverFixture f("scope");
        CodexObserver& observer = f.make();
        // Neither thread is listed as unread, but only A is finished, so only A gets an entry. B
        // has a turn id too, yet a turn still at work has no result that could have been read.
        f.feed({m_clock->now(),
                {finished(ids::A, "a1", m_t0 + 1), taskJson(ids::B, "working", {{"turnId", "b1"}})},
                {},
                false,
                std::nullopt,
                readState("home-1", {})});
        QCOMPARE(observer.completions().reminders().codexReadScope, std::optional<QString>("home-1"));
        QCOMPARE(*observer.completions().reminders().codexReadTurns,
                 (QMap<QString, QString>{{ids::A, "a1"}}));
        QVERIFY(observer.completions().pendingCompletions().isEmpty());

        // Codex marks A unread again: its entry goes and the reminder returns.
        m_clock->advance(3);
        f.feed({m_clock->now(),
                {finished(ids::A, "a1", m_t0 + 1)},
                {},
                false,
                std::nullopt,
                readState("home-1", {ids::A})});
        QVERIFY(observer.completions().reminders().codexReadTurns->isEmpty());
        QCOMPARE(observer.completions().pendingCompletions(), (Reminders{{ids::A, "a1"}}));

        // Another scope: the old entries are dropped and rebuilt from this snapshot.
        m_clock->advance(3);
        f.feed({m_clock->now(),
                {finished(ids::C, "c1", m_t0 + 1)},
                {},
                false,
                std::nullopt,
                readState("home-2", {})});
        QCOMPARE(observer.completions().reminders().codexReadScope, std::optional<QString>("home-2"));
        QCOMPARE(*observer.completions().reminders().codexReadTurns,
                 (QMap<QString, QString>{{ids::C, "c1"}}));
        // The read marks are stored and not only held in memory, so they survive a restart.
        const auto stored = CompletionReminders::decode(*f.defaults->dataValue(kKey));
        QCOMPARE(stored->codexReadTurns, observer.completions().reminders().codexReadTurns);

        // An empty scope is ignored; an unread thread loses its entry even when not finished.
        m_clock->advance(3);
        f.feed({m_clock->now(),
                {taskJson(ids::C, "working")},
                {},
                false,
                std::nullopt,
                readState("", {ids::C})});
        QCOMPARE(observer.completions().reminders().codexReadScope, std::optional<QString>("home-2"));
        m_clock->advance(3);
        f.feed({m_clock->now(),
                {taskJson(ids::C, "working")},
                {},
                false,
                std::nullopt,
                readState("home-2", {ids::C})});
        // C is at work here and has no turn id, so its entry can only be removed by looking at the
        // unread list itself, not by going through the finished tasks.
        QVERIFY(observer.completions().reminders().codexReadTurns->isEmpty());
    }

    void seenClearedAndDismissed() {
        ObserverFixture f("seen");
        CodexObserver& observer = f.make();
        // Counts the changes reported by the settings, which shows whether a call stored anything.
        QSignalSpy stored(f.defaults.get(), &Defaults::changed);
        // Announced in order of event time, not snapshot order.
        f.feed({m_clock->now(),
                {finished(ids::A, "a1", m_t0 + 9), finished(ids::B, "b1", m_t0 + 2),
                 finished(ids::C, "c1", m_t0 + 5)}});
        // Event times are 2 s for B, 5 s for C and 9 s for A after the start, hence B, C, A.
        QCOMPARE(observer.completions().pendingCompletions(),
                 (Reminders{{ids::B, "b1"}, {ids::C, "c1"}, {ids::A, "a1"}}));

        stored.clear();
        observer.completions().markResultSeen(ids::B, "b1");
        observer.completions().markResultSeen(ids::B, "b1");
        // The second call finds the turn handled already and must not write again, so exactly one
        // change is reported for the two.
        QCOMPARE(stored.count(), 1);
        QCOMPARE(observer.completions().pendingCompletions(), (Reminders{{ids::C, "c1"}, {ids::A, "a1"}}));
        QVERIFY(observer.completions().reminders().handled.value(ids::B).contains("b1"));

        stored.clear();
        observer.completions().clearCompletionReminders({});
        QCOMPARE(stored.count(), 0);
        // An empty turn id only leaves the pending list.
        observer.completions().clearCompletionReminders({{ids::C, ""}, {ids::C, "c1"}});
        QCOMPARE(observer.completions().pendingCompletions(), (Reminders{{ids::A, "a1"}}));
        // The set holds c1 alone: the empty id given in the same call was not recorded as a
        // handled turn.
        QCOMPARE(observer.completions().reminders().handled.value(ids::C), QSet<QString>{"c1"});
        QCOMPARE(CompletionReminders::decode(*f.defaults->dataValue(kKey))->handled,
                 observer.completions().reminders().handled);

        // Dismissed: gone for this run, not stored, not announced again.
        observer.completions().dismissCompletion({ids::A, "a1"});
        QVERIFY(observer.completions().pendingCompletions().isEmpty());
        m_clock->advance(3);
        f.feed({m_clock->now(), {finished(ids::A, "a1", m_t0 + 9)}});
        QVERIFY(observer.completions().pendingCompletions().isEmpty());
        // Dismissing takes away the announcement and does not mark the result as seen, so it still
        // counts as unread.
        QVERIFY(observer.completions().hasUnreadResult(ids::A, QStringLiteral("a1")));
    }

    // Follows the two lists as they part. A reminder stays pending while its task is missing or
    // its state is in doubt, and goes only when a snapshot shows that the thread has moved on.
    void pendingReminderThroughChanges() {
        ObserverFixture f("prune");
        CodexObserver& observer = f.make();
        f.feed({m_clock->now(), {finished(ids::A, "a1", m_t0 + 1), finished(ids::B, "b1", m_t0 + 1)}});
        QCOMPARE(observer.completions().pendingCompletions().size(), 2);

        // A vanished, B shows a sync state: both stay pending, neither is ready.
        m_clock->advance(3);
        f.feed({m_clock->now(), {finished(ids::B, "b1", m_t0 + 1, {{"syncState", "stored"}})}});
        QCOMPARE(observer.completions().pendingCompletions(), (Reminders{{ids::A, "a1"}, {ids::B, "b1"}}));
        QVERIFY(observer.completions().readyCompletions().isEmpty());

        // Stale data: still pending, not ready.
        m_clock->advance(3);
        f.feed({m_clock->now(), {finished(ids::A, "a1", m_t0 + 1), finished(ids::B, "b1", m_t0 + 1)}});
        QCOMPARE(observer.completions().readyCompletions().size(), 2);
        m_clock->advance(120);
        // No snapshot was fed in between: readiness is worked out from the clock when it is asked
        // for, and 120 s is already too old. The pending list does not depend on that age.
        QVERIFY(observer.completions().readyCompletions().isEmpty());
        QCOMPARE(observer.completions().pendingCompletions().size(), 2);

        // B works again: pruned; A moved to another turn: the old reminder goes, the new one comes.
        f.feed({m_clock->now(),
                {finished(ids::A, "a2", m_t0 + 200), taskJson(ids::B, "working", {{"turnId", "b2"}})}});
        QCOMPARE(observer.completions().pendingCompletions(), (Reminders{{ids::A, "a2"}}));
        // Asked about a single task, the observer gives a reminder only if that task is finished.
        // The same thread and turn in the working state give none.
        QCOMPARE(observer.completions().completionReminder(taskOf(finished(ids::A, "a2", m_t0 + 200))),
                 std::optional<CodexCompletionReminder>({ids::A, "a2"}));
        QCOMPARE(observer.completions().completionReminder(
                     taskOf(taskJson(ids::A, "working", {{"turnId", "a2"}}))),
                 std::nullopt);
    }

    // The limit is exclusive: at 119 s the state is still believed, at 120 s it is not. A sync
    // state makes it unknown even when the snapshot is 1 s old, and a word such as "Working" that
    // has no state of its own is passed on unchanged.
    void liveState_data() {
        QTest::addColumn<QJsonObject>("task");
        QTest::addColumn<double>("age");
        QTest::addColumn<QString>("live");
        QTest::newRow("fresh") << taskJson(ids::A, "working") << 119.0 << "working";
        QTest::newRow("120 s old") << taskJson(ids::A, "working") << 120.0 << "unknown";
        QTest::newRow("sync state") << taskJson(ids::A, "working", {{"syncState", "live"}}) << 1.0
                                    << "unknown";
        QTest::newRow("state as given") << taskJson(ids::A, "Working") << 1.0 << "Working";
    }
    void liveState() {
        QFETCH(QJsonObject, task);
        QFETCH(double, age);
        QFETCH(QString, live);
        ObserverFixture f("live");
        CodexObserver& observer = f.make();
        // Without a snapshot there is no age to judge by, so even a task that says it is working
        // is reported as unknown.
        QCOMPARE(observer.liveState(taskOf(task)).word(), QStringLiteral("unknown")); // no snapshot yet
        // The snapshot carries the current time and the clock then moves on by the row's age. It
        // is the snapshot that grows old; the task itself carries no time.
        f.feed({m_clock->now(), {task}});
        m_clock->advance(age);
        QCOMPARE(observer.liveState(taskOf(task)).word(), live);
    }
};

QTEST_GUILESS_MAIN(TestCodexReminders)
#include "test_codex_reminders.moc"
