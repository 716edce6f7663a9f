/*
 * Runs the followed topics of a CodexObserver through loading, following, reconciling with
 * snapshots, and storing. An observer test seeds raw bytes under one settings key, or leaves it
 * unset, before make(), since the loaded result is checked straight after it. It then changes the
 * topics with followTask() or a fed snapshot, and compares the ids, the selection and often the
 * decoded stored record with what is held in memory. The clock is moved by hand, so the age of a
 * snapshot and the distance to the baseline are exact. recentTasks() is static and is tested
 * without an observer.
 */
#include "ObserverFixture.h"
#include "codex/CodexSettings.h"

#include "l10n/Localization.h"

namespace {
const QString kKey = Setting::codexFollowedTopics.key();

// Keeps order and duplicates, so the comparisons below check the place of each topic as well as
// its presence.
QStringList idsOf(const QList<CodexTask>& tasks) {
    QStringList list;
    for (const CodexTask& t : tasks)
        list << t.id;
    return list;
}

QByteArray record(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One followed topic (A, also selected) and one closed thread (B, with the turn it was closed on).
// The parts depend on each other: the selection must name a followed topic, a closedTurns key must
// be in closed, and no id may be both followed and closed. A test that replaces tasks may have to
// replace selectedID too.
QJsonObject validRecord() {
    return QJsonObject{{"baselineAt", 1000.0},
                       {"tasks", QJsonArray{taskJson(ids::A, "working")}},
                       {"closed", QJsonArray{ids::B}},
                       {"closedTurns", QJsonObject{{ids::B, "turn-1"}}},
                       {"selectedID", ids::A}};
}
} // namespace

class TestCodexTopics : public ObserverTestCase {
    Q_OBJECT

private slots:
    // With nothing stored, the observer starts an empty record whose baseline is the clock's time,
    // and stores it without waiting for a follow or a snapshot.
    void firstRunWritesTheEmptyRecord() {
        ObserverFixture f("first");
        CodexObserver& observer = f.make();
        QVERIFY(!observer.followedTopics().error());
        QCOMPARE(observer.followedTopics().topics().baselineAt, m_t0);
        QVERIFY(observer.followedTopics().topics().tasks.isEmpty());
        const auto stored = f.defaults->dataValue(kKey);
        QVERIFY(stored);
        // Compared after decoding, so the key order and number format of the stored JSON do not
        // matter.
        QCOMPARE(FollowedTopics::decode(*stored),
                 std::optional<FollowedTopics>(observer.followedTopics().topics()));
    }

    void validRecordLoadsAndIsRewritten() {
        ObserverFixture f("valid");
        f.defaults->setData(kKey, record(validRecord()));
        CodexObserver& observer = f.make();
        QVERIFY(!observer.followedTopics().error());
        QCOMPARE(observer.followedTopics().topics().baselineAt, 1000.0);
        QCOMPARE(idsOf(observer.followedTopics().topics().tasks), QStringList{ids::A});
        // Closed ids are held as a set; their order in the stored array carries no meaning.
        QCOMPARE(observer.followedTopics().topics().closed, QSet<QString>{ids::B});
        QCOMPARE(observer.followedTopics().topics().selectedID, std::optional<QString>(ids::A));
        QCOMPARE(FollowedTopics::decode(*f.defaults->dataValue(kKey)),
                 std::optional<FollowedTopics>(observer.followedTopics().topics()));
    }

    // A record that fails a check is kept byte for byte, whatever the run does, and says so.
    void invalidRecordIsNeverOverwritten_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Changes one key of the valid record. Undefined stands for a missing key; a JSON null
        // would still leave the key there.
        auto with = [](const char* key, QJsonValue value) {
            QJsonObject o = validRecord();
            if (value.isUndefined())
                o.remove(key);
            else
                o.insert(key, value);
            return record(o);
        };
        // Cut off in the middle, so it fails as JSON before a field can be looked at.
        QTest::newRow("not JSON") << QByteArray("{\"baselineAt\":");
        QTest::newRow("missing closed") << with("closed", QJsonValue::Undefined);
        // A number written as a string is refused, not converted.
        QTest::newRow("baselineAt a string") << with("baselineAt", "1000");
        QTest::newRow("selection names no topic") << with("selectedID", ids::C);
        // With no topics the selection must be absent. This record has no closedTurns either, but
        // that is allowed: closedThreadReopensOnANewTurn loads one without it.
        QTest::newRow("selection without topics") << record(
            {{"baselineAt", 1.0}, {"tasks", QJsonArray{}}, {"closed", QJsonArray{}}, {"selectedID", ids::A}});
        // Only B is closed here, so a turn kept for C belongs to nothing.
        QTest::newRow("closedTurns key not closed") << with("closedTurns", QJsonObject{{ids::C, "t"}});
        QTest::newRow("closedTurns empty value") << with("closedTurns", QJsonObject{{ids::B, ""}});
        QTest::newRow("closed id not a UUID") << with("closed", QJsonArray{"abc"});
        // Sub-agent threads are not topics; followTask() and reconciling skip them as well.
        QTest::newRow("topic with a parent")
            << with("tasks", QJsonArray{taskJson(ids::A, "working", {{"parentId", ids::D}})});
        QTest::newRow("topic also closed") << with("closed", QJsonArray{ids::A, ids::B});
        // Built without a selection, because the valid record's selection of A would name no topic
        // once A is gone and would fail by itself.
        QTest::newRow("topic id not a UUID") << record({{"baselineAt", 1.0},
                                                        {"tasks", QJsonArray{taskJson("abc", "working")}},
                                                        {"closed", QJsonArray{}}});
        // The ids alone decide; the differing states do not make these two topics.
        QTest::newRow("two topics with one id")
            << with("tasks", QJsonArray{taskJson(ids::A, "working"), taskJson(ids::A, "finished")});
        // Written out by hand because taskJson() supplies a cwd.
        QTest::newRow("topic missing cwd")
            << with("tasks", QJsonArray{QJsonObject{{"id", ids::A}, {"name", "x"}, {"state", "working"}}});
    }
    void invalidRecordIsNeverOverwritten() {
        QFETCH(QByteArray, bytes);
        ObserverFixture f("invalid");
        f.defaults->setData(kKey, bytes);
        CodexObserver& observer = f.make();
        QCOMPARE(
            observer.followedTopics().error(),
            std::optional<LocalizedText>(tx("跟进话题无法读取，原记录已保留。仍可从项目列表打开会话。")));
        // The stored error is a localizable text, so the shown string is checked separately from
        // the value.
        QCOMPARE(observer.followedTopics().error()->displayString(),
                 QStringLiteral("跟进话题无法读取，原记录已保留。仍可从项目列表打开会话。"));
        QVERIFY(observer.followedTopics().topics().tasks.isEmpty());

        // Tries both ways in which topics normally change: a direct follow, then a fresh snapshot
        // with a working thread. After a failed load neither may add a topic, since storing the
        // result would replace the kept record.
        observer.followedTopics().followTask(taskOf(taskJson(ids::C, "working")));
        f.feed({m_clock->now(), {taskJson(ids::D, "working"), taskJson(ids::A, "finished")}});
        QVERIFY(observer.followedTopics().topics().tasks.isEmpty());
        QVERIFY(!observer.followedTopics().topics().selectedID);
        QCOMPARE(*f.defaults->dataValue(kKey), bytes);
        // The comparison above sees only the live store. Flushing and reading the same path with a
        // second Defaults checks what is really on disk.
        QVERIFY(f.defaults->flush());
        Defaults reread(f.path);
        QCOMPARE(*reread.dataValue(kKey), bytes);
    }

    void follow() {
        ObserverFixture f("follow");
        QJsonObject stored = validRecord();
        // Two topics, so that moving the selection to C can be told apart from moving C within the
        // list. B stays closed from the valid record.
        stored.insert("tasks", QJsonArray{taskJson(ids::A, "working"), taskJson(ids::C, "finished")});
        f.defaults->setData(kKey, record(stored));
        CodexObserver& observer = f.make();
        QVERIFY(!observer.followedTopics().error());

        // Already followed: its stored copy and place stay, only the selection moves.
        observer.followedTopics().followTask(taskOf(taskJson(ids::C, "working", {{"name", "renamed"}})));
        QCOMPARE(idsOf(observer.followedTopics().topics().tasks), (QStringList{ids::A, ids::C}));
        // The call passed C as working and renamed, yet the stored finished stays: followTask()
        // does not refresh a known topic. A fed snapshot does that, as
        // reconcileRefreshesInPlaceAndKeepsTheSelection shows.
        QCOMPARE(observer.followedTopics().topics().tasks.at(1).state.word(), QStringLiteral("finished"));
        QCOMPARE(observer.followedTopics().topics().selectedID, std::optional<QString>(ids::C));

        // Closed: reopened and appended.
        observer.followedTopics().followTask(taskOf(taskJson(ids::B, "finished")));
        QCOMPARE(idsOf(observer.followedTopics().topics().tasks), (QStringList{ids::A, ids::C, ids::B}));
        QVERIFY(observer.followedTopics().topics().closed.isEmpty());
        // The turn noted for B goes together with its closed id, since a closedTurns key that is
        // not closed makes the record unreadable at the next load. The map itself stays, empty.
        QVERIFY(observer.followedTopics().topics().closedTurns &&
                observer.followedTopics().topics().closedTurns->isEmpty());
        QCOMPARE(observer.followedTopics().topics().selectedID, std::optional<QString>(ids::B));

        // A sub-agent thread or a bad id changes nothing.
        const FollowedTopics before = observer.followedTopics().topics();
        observer.followedTopics().followTask(taskOf(taskJson(ids::D, "working", {{"parentId", ids::A}})));
        observer.followedTopics().followTask(taskOf(taskJson("abc", "working")));
        // Compares the whole record, so a refused call may not move the selection away from B
        // either.
        QCOMPARE(observer.followedTopics().topics(), before);
        QCOMPARE(FollowedTopics::decode(*f.defaults->dataValue(kKey)), std::optional<FollowedTopics>(before));
    }

    // Thousands of topics are encoded off the main thread: the latest record is the one stored, and what is
    // still being encoded at the end of a run is stored then.
    void manyTopicsAreStoredAside() {
        ObserverFixture f("many");
        QJsonArray tasks;
        // Ten above the threshold, so the list is long enough for the encoding aside from the
        // start, and following more topics keeps it so.
        for (int i = 0; i < int(CodexTopics::kEncodeAsideFrom) + 10; ++i)
            tasks.append(taskJson(ids::nth(1000 + i), "finished"));
        QJsonObject stored = validRecord();
        stored.insert("tasks", tasks);
        // The new tasks no longer hold A, so the selection must move to one of them or the record
        // would be refused on loading.
        stored.insert("selectedID", ids::nth(1000));
        f.defaults->setData(kKey, record(stored));
        CodexObserver& observer = f.make();
        QVERIFY(!observer.followedTopics().error());
        // Two changes with no event loop turn between them, so the second comes before the first
        // can be reported as stored. The record with C must win.
        observer.followedTopics().followTask(taskOf(taskJson(ids::A, "working")));
        observer.followedTopics().followTask(taskOf(taskJson(ids::C, "working")));
        // Decodes the store afresh at each call, so the polling below sees a record that arrives
        // later.
        const auto storedTopics = [&] { return FollowedTopics::decode(*f.defaults->dataValue(kKey)); };
        // Polls while running the event loop, because the encoded record arrives asynchronously.
        QTRY_COMPARE(storedTopics(), std::optional<FollowedTopics>(observer.followedTopics().topics()));
        observer.followedTopics().followTask(taskOf(taskJson(ids::D, "working")));
        // Called right after a change, with no event loop turn between. The plain comparison that
        // follows does not poll, so stop() must have stored the record with D by the time it
        // returns.
        observer.stop();
        QCOMPARE(storedTopics(), std::optional<FollowedTopics>(observer.followedTopics().topics()));
        QCOMPARE(observer.followedTopics().topics().selectedID, std::optional<QString>(ids::D));
    }

    // Which threads of a fresh snapshot are followed automatically, in which order, and the selection.
    void reconcile_data() {
        QTest::addColumn<QList<QJsonObject>>("threads");
        QTest::addColumn<QStringList>("followed");
        // An empty string stands for no selection.
        QTest::addColumn<QString>("selected");
        // No record is stored in this test, so the baseline is m_t0, the time of the first run.
        // This event falls exactly on it, the next one just after it.
        const QJsonObject atBaseline{{"eventAt", m_t0}};
        const QJsonObject afterBaseline{{"eventAt", m_t0 + 1}};
        // Walking the snapshot backwards turns A, B, C into C, B, A. With nothing selected before,
        // the selection is A, the first thread of the snapshot and the last one added.
        QTest::newRow("active states, added in reverse snapshot order")
            << QList<QJsonObject>{taskJson(ids::A, "working"), taskJson(ids::B, "waiting"),
                                  taskJson(ids::C, "retrying")}
            << QStringList{ids::C, ids::B, ids::A} << ids::A;
        // The event must be later than the baseline, not equal to it, so what had ended by the
        // first run is not pulled in.
        QTest::newRow("finished at the baseline is not followed")
            << QList<QJsonObject>{taskJson(ids::A, "finished", atBaseline)} << QStringList{} << QString();
        QTest::newRow("finished a second after the baseline")
            << QList<QJsonObject>{taskJson(ids::A, "finished", afterBaseline)} << QStringList{ids::A}
            << ids::A;
        QTest::newRow("interrupted after the baseline")
            << QList<QJsonObject>{taskJson(ids::A, "interrupted", afterBaseline)} << QStringList{ids::A}
            << ids::A;
        // The late event does not help A: the time counts only for a thread that ended, and
        // unknown is no such state.
        QTest::newRow("unknown and other states are not followed")
            << QList<QJsonObject>{taskJson(ids::A, "unknown", afterBaseline), taskJson(ids::B, "idle")}
            << QStringList{} << QString();
        // Where a last state is given it replaces the state: A is followed although unknown, and B
        // is not although working.
        QTest::newRow("last state decides")
            << QList<QJsonObject>{taskJson(ids::A, "unknown", {{"lastState", "working"}}),
                                  taskJson(ids::B, "working", {{"lastState", "completed"}})}
            << QStringList{ids::A} << ids::A;
        QTest::newRow("sub-agent threads and bad ids are skipped")
            << QList<QJsonObject>{taskJson(ids::A, "working", {{"parentId", ids::B}}),
                                  taskJson("abc", "working")}
            << QStringList{} << QString();
    }
    void reconcile() {
        QFETCH(QList<QJsonObject>, threads);
        QFETCH(QStringList, followed);
        QFETCH(QString, selected);
        ObserverFixture f("reconcile");
        CodexObserver& observer = f.make();
        // Puts the snapshot later than the event at m_t0 + 1, so no row reports an event from its
        // own future.
        m_clock->advance(5);
        f.feed({m_clock->now(), threads});
        QCOMPARE(idsOf(observer.followedTopics().topics().tasks), followed);
        QCOMPARE(observer.followedTopics().topics().selectedID.value_or(QString()), selected);
        // What reconciling changes is stored too, with no call to followTask().
        QCOMPARE(FollowedTopics::decode(*f.defaults->dataValue(kKey)),
                 std::optional<FollowedTopics>(observer.followedTopics().topics()));
    }

    void reconcileRefreshesInPlaceAndKeepsTheSelection() {
        ObserverFixture f("refresh");
        CodexObserver& observer = f.make();
        f.feed({m_clock->now(), {taskJson(ids::A, "working"), taskJson(ids::B, "working")}});
        // Added in reverse, which leaves A selected. The follow below then moves the selection to
        // B without changing the order.
        QCOMPARE(idsOf(observer.followedTopics().topics().tasks), (QStringList{ids::B, ids::A}));
        observer.followedTopics().followTask(taskOf(taskJson(ids::B, "working")));
        m_clock->advance(3);
        // B is missing from this snapshot, A has ended under a new name, and C is new.
        f.feed(
            {m_clock->now(), {taskJson(ids::A, "finished", {{"name", "new"}}), taskJson(ids::C, "waiting")}});
        // A is updated where it stands, B stays although the snapshot lacks it, and C goes to the
        // end. Dropping absent topics would lose them whenever a snapshot is incomplete.
        QCOMPARE(idsOf(observer.followedTopics().topics().tasks), (QStringList{ids::B, ids::A, ids::C}));
        QCOMPARE(observer.followedTopics().topics().tasks.at(1).name, QStringLiteral("new"));
        QCOMPARE(observer.followedTopics().topics().selectedID, std::optional<QString>(ids::B));
    }

    void staleSnapshotReconcilesNothing() {
        ObserverFixture f("stale");
        CodexObserver& observer = f.make();
        // Watches only from here on, so signals sent while the observer was made do not count.
        QSignalSpy changes(&observer.followedTopics(), &CodexTopics::topicsChanged);
        // A working thread would be followed from a fresh snapshot, so only the age of 120 seconds
        // keeps it out.
        f.feed({m_clock->now() - 120, {taskJson(ids::A, "working")}});
        QVERIFY(observer.followedTopics().topics().tasks.isEmpty());
        QCOMPARE(changes.count(), 0);
    }

    void closedThreadReopensOnANewTurn() {
        ObserverFixture f("closed");
        // The record has no closedTurns, so the turn on which A was closed is not known yet.
        f.defaults->setData(
            kKey, record({{"baselineAt", 1.0}, {"tasks", QJsonArray{}}, {"closed", QJsonArray{ids::A}}}));
        CodexObserver& observer = f.make();
        QVERIFY(!observer.followedTopics().error());

        // With no turn to compare against, the first fresh snapshot only notes turn-a. Reopening
        // here would undo the closing at once, for a thread that is merely still running.
        f.feed({m_clock->now(), {taskJson(ids::A, "working", {{"turnId", "turn-a"}})}});
        QVERIFY(observer.followedTopics().topics().tasks.isEmpty());
        QCOMPARE(observer.followedTopics().topics().closedTurns->value(ids::A), QStringLiteral("turn-a"));

        m_clock->advance(3);
        // The turn is new, but the thread is marked as stored, which is not enough to reopen it.
        f.feed(
            {m_clock->now(), {taskJson(ids::A, "working", {{"turnId", "turn-b"}, {"syncState", "stored"}})}});
        QVERIFY(observer.followedTopics().topics().tasks.isEmpty());
        QVERIFY(observer.followedTopics().topics().closed.contains(ids::A));

        // A reopened thread is appended whatever its state.
        m_clock->advance(3);
        // The same turn-b, now without the mark, differs from the noted turn-a and reopens the
        // thread. An idle thread that was never closed would not be followed.
        f.feed({m_clock->now(), {taskJson(ids::A, "idle", {{"turnId", "turn-b"}})}});
        QCOMPARE(idsOf(observer.followedTopics().topics().tasks), QStringList{ids::A});
        QVERIFY(observer.followedTopics().topics().closed.isEmpty());
        QVERIFY(!observer.followedTopics().topics().closedTurns->contains(ids::A));
    }

    void followedTasksShowMissingTopicsAsUnconfirmed() {
        ObserverFixture f("followed");
        QJsonObject stored = validRecord();
        stored.insert("tasks",
                      QJsonArray{taskJson(ids::A, "finished",
                                          {{"eventAt", 10.0}, {"revision", "r"}, {"progressText", "p"}}),
                                 taskJson(ids::C, "working", {{"activityAt", 5.0}, {"lastState", "x"}}),
                                 taskJson(ids::D, "working", {{"eventAt", 10.0}})});
        f.defaults->setData(kKey, record(stored));
        CodexObserver& observer = f.make();
        // Reports C alone, so A and D become the missing ones.
        f.feed({m_clock->now(), {taskJson(ids::C, "working", {{"activityAt", 20.0}})}});

        const QList<CodexTask> followed = observer.followedTopics().followedTasks();
        // Latest activity first; equal keys keep the most recently added first.
        QCOMPARE(idsOf(followed), (QStringList{ids::C, ids::D, ids::A}));
        QCOMPARE(followed.at(0).activityAt, std::optional<double>(20.0));
        QVERIFY(!followed.at(0).syncState);
        const CodexTask& missing = followed.at(2);
        // The stored finished moves to lastState, so the last known outcome is still there while
        // the current state is shown as unknown.
        QCOMPARE(missing.state.word(), QStringLiteral("unknown"));
        QCOMPARE(missing.syncState, std::optional<QString>("unconfirmed"));
        QCOMPARE(missing.lastState, std::optional<CodexStateWord>(CodexTaskState::Finished));
        // The stored revision and progress text are dropped, as they describe a state no longer
        // confirmed; the event time stays.
        QVERIFY(!missing.revision && !missing.progressText && !missing.parentId);
        QCOMPARE(missing.eventAt, std::optional<double>(10.0));
    }

    void recentTasks() {
        QList<CodexTask> threads;
        // The start times run from 101 to 110, so the highest number is the newest thread.
        for (int i = 1; i <= 10; ++i)
            threads << taskOf(taskJson(ids::nth(i), "working", {{"startedAt", 100.0 + i}}));
        // Its start at 500 would put it first, but a sub-agent thread is left out.
        threads << taskOf(taskJson(ids::nth(99), "working", {{"startedAt", 500.0}, {"parentId", ids::A}}));
        QCOMPARE(
            idsOf(CodexTopics::recentTasks(threads, std::nullopt)),
            (QStringList{ids::nth(10), ids::nth(9), ids::nth(8), ids::nth(7), ids::nth(6), ids::nth(5)}));
        // A selected topic outside the six joins in its time order, taken from the list when it is there.
        CodexTask selected = taskOf(taskJson(ids::nth(2), "unknown", {{"startedAt", 999.0}}));
        // The copy passed in starts at 999 and is unknown, while the list's copy starts at 102 and
        // is working. Coming last and working shows that the list's copy is used.
        const QList<CodexTask> withSelection = CodexTopics::recentTasks(threads, selected);
        QCOMPARE(idsOf(withSelection), (QStringList{ids::nth(10), ids::nth(9), ids::nth(8), ids::nth(7),
                                                    ids::nth(6), ids::nth(5), ids::nth(2)}));
        QCOMPARE(withSelection.last().state.word(), QStringLiteral("working"));
        // Not in the list at all: the selected task itself.
        CodexTask outside = taskOf(taskJson(ids::D, "unknown", {{"createdAt", 103.5}}));
        // D has no startedAt, so its createdAt of 103.5 counts. That is earlier than 105, the
        // start of the sixth thread, so D joins as the seventh.
        QCOMPARE(CodexTopics::recentTasks(threads, outside).size(), 7);
        QCOMPARE(CodexTopics::recentTasks(threads, outside).at(6).id, ids::D);

        // Equal start times: the greater id first; start falls back to createdAt, then 0.
        const QList<CodexTask> ties{taskOf(taskJson(ids::A, "working", {{"createdAt", 7.0}})),
                                    taskOf(taskJson(ids::C, "working", {{"startedAt", 7.0}})),
                                    taskOf(taskJson(ids::B, "working"))};
        // A (from createdAt) and C (from startedAt) tie at 7, and C has the greater id. B has
        // neither time, counts as 0 and comes last.
        QCOMPARE(idsOf(CodexTopics::recentTasks(ties, std::nullopt)), (QStringList{ids::C, ids::A, ids::B}));
    }
};

QTEST_GUILESS_MAIN(TestCodexTopics)
#include "test_codex_topics.moc"
