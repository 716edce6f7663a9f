/*
 * Checks the short texts shown for Codex tasks: the count line, the line for a single task and the
 * remaining quota. The count rules are tested directly with numbers; the other tests make an
 * observer, feed it a snapshot stamped with the test clock, advance that clock to age the snapshot
 * and then read the text. Order matters there, since age is the distance between the stamp and the
 * clock at the moment of reading. At 120 seconds a snapshot no longer counts as fresh, and the
 * texts change accordingly.
 */
#include "ObserverFixture.h"
#include "codex/CodexSettings.h"
#include "codex/CodexTexts.h"

#include "l10n/Localization.h"

// Every text here is checked in its exact Chinese form; the count lines in English as well.
class TestCodexTexts : public ObserverTestCase {
    Q_OBJECT

private slots:
    // The rows fix the order of precedence: waiting, working, retrying, unread, unknown, nothing.
    // The rows about precedence leave lower-ranked values set, so a changed order shows up as a
    // different text. With 3 working, 1 waiting, 2 unread and 4 retrying, only the one waiting
    // task is mentioned.
    void taskCountText_data() {
        QTest::addColumn<int>("working");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("unknown");
        QTest::addColumn<int>("retrying");
        QTest::addColumn<QString>("text");
        QTest::newRow("waiting wins") << 3 << 1 << 2 << true << 4 << "1 个任务待回应";
        QTest::newRow("working before retrying") << 3 << 0 << 2 << true << 4 << "3 个任务进行中";
        QTest::newRow("retrying before unread") << 0 << 0 << 2 << true << 4 << "4 个任务待重试";
        QTest::newRow("unread before unknown") << 0 << 0 << 2 << true << 0 << "2 个完成提醒";
        QTest::newRow("unknown") << 0 << 0 << 0 << true << 0 << "任务状态待确认";
        QTest::newRow("nothing") << 0 << 0 << 0 << false << 0 << "暂无进行中任务";
        // Guards against digit grouping, which would turn 12345 into 12,345.
        QTest::newRow("large counts stay plain digits")
            << 12345 << 0 << 0 << false << 0 << "12345 个任务进行中";
    }
    void taskCountText() {
        QFETCH(int, working);
        QFETCH(int, waiting);
        QFETCH(int, unread);
        QFETCH(bool, unknown);
        QFETCH(int, retrying);
        QFETCH(QString, text);
        // The argument order is not the order of precedence: retrying comes last here but outranks
        // unread and unknown.
        QCOMPARE(CodexTexts::taskCountText(working, waiting, unread, unknown, retrying), text);
    }

    // In English every count line is worded in full, its noun taking the count's form.
    void englishCountText_data() {
        // A row sets at most one value, so precedence plays no part and only the wording is
        // tested.
        QTest::addColumn<int>("working");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<int>("unread");
        QTest::addColumn<bool>("unknown");
        QTest::addColumn<int>("retrying");
        QTest::addColumn<QString>("text");
        QTest::newRow("one waiting") << 0 << 1 << 0 << false << 0 << "1 task awaiting your reply";
        QTest::newRow("two waiting") << 0 << 2 << 0 << false << 0 << "2 tasks awaiting your reply";
        QTest::newRow("one working") << 1 << 0 << 0 << false << 0 << "1 task in progress";
        QTest::newRow("two working") << 2 << 0 << 0 << false << 0 << "2 tasks in progress";
        QTest::newRow("one retrying") << 0 << 0 << 0 << false << 1 << "1 task waiting to retry";
        // The plural goes by the whole number and not by its last digit: 11 ends in 1 and still
        // takes "tasks".
        QTest::newRow("eleven retrying") << 0 << 0 << 0 << false << 11 << "11 tasks waiting to retry";
        QTest::newRow("one unread") << 0 << 0 << 1 << false << 0 << "1 completion reminder";
        QTest::newRow("two unread") << 0 << 0 << 2 << false << 0 << "2 completion reminders";
        QTest::newRow("unknown") << 0 << 0 << 0 << true << 0 << "Task status unconfirmed";
        QTest::newRow("nothing") << 0 << 0 << 0 << false << 0 << "No tasks in progress";
    }
    void englishCountText() {
        QFETCH(int, working);
        QFETCH(int, waiting);
        QFETCH(int, unread);
        QFETCH(bool, unknown);
        QFETCH(int, retrying);
        QFETCH(QString, text);
        // The language outlasts this function. It is set back before the comparison because a
        // failing QCOMPARE returns at once and would leave the following tests in English.
        L10n::applyPreference(QStringLiteral("en"));
        const QString shown = CodexTexts::taskCountText(working, waiting, unread, unknown, retrying);
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QCOMPARE(shown, text);
    }

    // The count line over followed topics; every thread here qualifies for automatic following.
    void workingCountText_data() {
        QTest::addColumn<QList<QJsonObject>>("threads");
        QTest::addColumn<bool>("hasMore");
        QTest::addColumn<double>("age");
        QTest::addColumn<QString>("text");
        // Finished tasks count as unread only if they ended after the baseline. This time lies
        // after it, while listText_data uses m_t0 - 1 for the opposite case.
        const double t = m_t0 + 10;
        const QJsonObject after{{"eventAt", t}, {"turnId", "turn-1"}};
        const QList<QJsonObject> oneWaitingThreeWorking{
            taskJson(ids::A, "waiting"), taskJson(ids::B, "working"), taskJson(ids::C, "working"),
            taskJson(ids::D, "working")};
        QTest::newRow("one waiting, three working")
            << oneWaitingThreeWorking << false << 1.0 << "1 个任务待回应";
        QTest::newRow("two finished unread")
            << QList<QJsonObject>{taskJson(ids::A, "finished", after), taskJson(ids::B, "finished", after)}
            << false << 1.0 << "2 个完成提醒";
        QTest::newRow("one retrying")
            << QList<QJsonObject>{taskJson(ids::A, "retrying")} << false << 1.0 << "1 个任务待重试";
        QTest::newRow("no followed topics") << QList<QJsonObject>{} << false << 1.0 << "暂无进行中任务";
        // Nothing is listed, but the snapshot says there are more threads, so the line cannot
        // claim that nothing is running.
        QTest::newRow("more threads than listed") << QList<QJsonObject>{} << true << 1.0 << "任务状态待确认";
        // A working task normally outranks an unknown one, yet the unconfirmed text is expected: a
        // task with a sync state is not counted by its state.
        QTest::newRow("a followed task has a sync state")
            << QList<QJsonObject>{taskJson(ids::A, "working", {{"syncState", "stored"}})} << false << 1.0
            << "任务状态待确认";
        // These two rows enclose the limit: at 119 seconds the counts still stand, at exactly 120
        // they give way to a text of their own, different from the one for an unknown status.
        QTest::newRow("119 s old") << oneWaitingThreeWorking << false << 119.0 << "1 个任务待回应";
        QTest::newRow("exactly 120 s old") << oneWaitingThreeWorking << false << 120.0 << "任务状态待更新";
    }
    void workingCountText() {
        QFETCH(QList<QJsonObject>, threads);
        QFETCH(bool, hasMore);
        QFETCH(double, age);
        QFETCH(QString, text);
        ObserverFixture f("count");
        CodexObserver& observer = f.make();
        // Moves past the rows' event times, m_t0 + 10, before the snapshot is stamped.
        m_clock->advance(20);
        // The fields are the time of the snapshot, its threads, its limits and whether there are
        // more threads than listed.
        f.feed({m_clock->now(), threads, {}, hasMore});
        // Ages the snapshot just fed; nothing newer arrives before the text is read.
        m_clock->advance(age);
        QCOMPARE(observer.workingCountText(), text);
        // Ties the text to the same limit that fresh() uses, so the two cannot drift apart
        // unnoticed.
        QCOMPARE(observer.fresh(), age < 120);
    }

    void countLineWithErrors() {
        ObserverFixture f("count-errors");
        // Stored before the observer is made, so that it meets a followed-topics value it cannot
        // read.
        Setting::codexFollowedTopics.set("not a record", *f.defaults);
        CodexObserver& observer = f.make();
        f.feed({m_clock->now(), {}, {}, false});
        // An empty snapshot would otherwise give the line for no tasks. With the followed topics
        // unreadable, nobody can say that none is running.
        QCOMPARE(observer.workingCountText(), QStringLiteral("任务状态待确认"));
        // A session that could not be opened says nothing of what was read: the count line stays.
        observer.sessionOpener().open(taskOf(taskJson(ids::A, "working")));
        // The opener keeps its own error; the observer's stays empty, which is why the line below
        // is unchanged.
        QTRY_VERIFY(observer.sessionOpener().error());
        QVERIFY(!observer.error());
        QCOMPARE(observer.workingCountText(), QStringLiteral("任务状态待确认"));
    }

    void listText_data() {
        QTest::addColumn<QJsonObject>("task");
        QTest::addColumn<double>("age");      // of the snapshot when the text is read
        QTest::addColumn<bool>("refreshing"); // a full read is in flight
        QTest::addColumn<QString>("text");
        // Later than the baseline, so a task finished at this time still waits to be viewed.
        const double after = m_t0 + 10;
        // Progress made of nothing but white space counts as none and gives the stock text. The
        // next row shows that other progress is passed on unchanged, spaces and line break
        // included.
        QTest::newRow("working, blank progress") << taskJson(ids::A, "working", {{"progressText", "  \n "}})
                                                 << 1.0 << false << "处理中，暂无新进展";
        QTest::newRow("working, progress kept untrimmed")
            << taskJson(ids::A, "working", {{"progressText", "  编译中 \n"}}) << 1.0 << false
            << "  编译中 \n";
        QTest::newRow("retrying ignores progress")
            << taskJson(ids::A, "retrying", {{"progressText", "x"}}) << 1.0 << false << "模型繁忙，等待重试";
        QTest::newRow("waiting") << taskJson(ids::A, "waiting") << 1.0 << false << "等待你回应";
        QTest::newRow("finished unread")
            << taskJson(ids::A, "finished", {{"eventAt", after}, {"turnId", "t1"}}) << 1.0 << false
            << "已完成 · 待查看";
        QTest::newRow("finished before the baseline")
            << taskJson(ids::A, "finished", {{"eventAt", m_t0 - 1}, {"turnId", "t1"}}) << 1.0 << false
            << "已完成";
        // Same time and turn as the unread row, but the last state is another word, and the
        // reminder to view it disappears.
        QTest::newRow("finished state, other last state")
            << taskJson(ids::A, "finished",
                        {{"eventAt", after}, {"turnId", "t1"}, {"lastState", "completed"}})
            << 1.0 << false << "已完成";
        QTest::newRow("interrupted") << taskJson(ids::A, "interrupted") << 1.0 << false << "本轮已中断";
        // The state is the same as in the row above; the failure reason is what turns an
        // interruption into a failure.
        QTest::newRow("failed, as the poll marks it")
            << taskJson(ids::A, "interrupted", {{"turnId", "t1"}, {"failureReason", "usage limit reached"}})
            << 1.0 << false << "本轮失败";
        // The reason is empty here and the task still reads as failed, so the text must not depend
        // on the reason having content.
        QTest::newRow("failed, stored") << taskJson(ids::A, "interrupted",
                                                    {{"turnId", "t1"},
                                                     {"lastState", "interrupted"},
                                                     {"syncState", "stored"},
                                                     {"failureReason", ""}})
                                        << 1.0 << false << "上次失败 · 状态待确认";
        // A state the code has no text for falls back to the line asking for a refresh, the same
        // one an idle unknown task gets.
        QTest::newRow("unnamed state")
            << taskJson(ids::A, "paused") << 1.0 << false << "暂时无法同步，请刷新";
        // This row and the next differ only in age. While the snapshot is fresh the failed update
        // is named; from 120 seconds on the staleness takes its place.
        QTest::newRow("sync error, fresh")
            << taskJson(ids::A, "working", {{"syncState", "error"}, {"lastState", "working"}}) << 1.0 << false
            << "上次进行中 · 更新失败";
        QTest::newRow("sync error, stale")
            << taskJson(ids::A, "working", {{"syncState", "error"}, {"lastState", "working"}}) << 120.0
            << false << "上次进行中 · 状态待确认";
        // The current state is unknown, so the wording comes from the last state, marked as
        // unconfirmed.
        QTest::newRow("stored, last waiting")
            << taskJson(ids::A, "unknown", {{"syncState", "stored"}, {"lastState", "waiting"}}) << 1.0
            << false << "上次待回应 · 状态待确认";
        // No sync state is given in this row and the two after it: age alone is enough to turn the
        // current wording into the "last known" one.
        QTest::newRow("stale retrying")
            << taskJson(ids::A, "retrying") << 130.0 << false << "上次等待重试 · 状态待确认";
        QTest::newRow("stale finished")
            << taskJson(ids::A, "finished") << 130.0 << false << "上次已完成 · 状态待确认";
        QTest::newRow("stale interrupted")
            << taskJson(ids::A, "interrupted") << 130.0 << false << "上次已中断 · 状态待确认";
        // The same unknown task reads as syncing during a full read and asks for a refresh
        // otherwise.
        QTest::newRow("unknown, refreshing") << taskJson(ids::A, "unknown") << 1.0 << true << "正在同步";
        QTest::newRow("unknown, idle")
            << taskJson(ids::A, "unknown") << 1.0 << false << "暂时无法同步，请刷新";
    }
    void listText() {
        QFETCH(QJsonObject, task);
        QFETCH(double, age);
        QFETCH(bool, refreshing);
        QFETCH(QString, text);
        ObserverFixture f("list");
        CodexObserver& observer = f.make();
        m_clock->advance(20);
        f.feed({m_clock->now(), {task}, {}, false});
        m_clock->advance(age);
        // Keeps the full read open, so refreshing() stays true while the text is compared.
        ReadGate gate;
        if (refreshing)
            observer.refresh(gate.read());
        QCOMPARE(observer.refreshing(), refreshing);
        QCOMPARE(observer.listText(taskOf(task)), text);
        if (refreshing) {
            // Lets the held read finish and waits for it, so that it does not go on after the gate
            // and the fixture are destroyed.
            gate.release("{}");
            QTRY_VERIFY(!observer.refreshing());
        }
    }

    // The task carries no sync state of its own. A failed poll of the observer alone must give the
    // text that a sync error on the task would give.
    void listTextWithObserverError() {
        ObserverFixture f("list-error");
        CodexObserver& observer = f.make();
        const QJsonObject task = taskJson(ids::A, "working", {{"lastState", "working"}});
        f.feed({m_clock->now(), {task}, {}, false});
        // Set after the good snapshot was fed, so there is a last known state to fall back on when
        // each verb now exits with 1.
        bridgefixture::setScenario({{"*", QJsonObject{{"exit", 1}}}});
        QCoro::waitFor(observer.refreshTasks()); // a failed poll: an observer error
        QVERIFY(observer.error());
        QCOMPARE(observer.listText(taskOf(task)), QStringLiteral("上次进行中 · 更新失败"));
        // The text still names the last state, but the live state must not go on claiming that the
        // task is working.
        QCOMPARE(observer.liveState(taskOf(task)).word(), QStringLiteral("unknown"));
    }

    // The rows fix how the summary picks its number: the codex bucket before the legacy one, the
    // five-hour window (300 minutes) before the weekly (10080), skipping windows that are already
    // reset or whose value lies outside 0 to 100. If nothing is left, a dash is shown.
    void quota_data() {
        QTest::addColumn<QJsonObject>("limits");
        QTest::addColumn<double>("limitsAge");
        QTest::addColumn<QString>("summary");
        const double future = m_t0 + 3600;
        const double past = m_t0 - 1;
        // Wraps the windows in the shape of one bucket and keeps their order, which matters when
        // two have the same length.
        auto bucket = [](QList<QJsonObject> windows) {
            QJsonArray array;
            for (const QJsonObject& w : windows)
                array.append(w);
            return QJsonObject{{"windows", array}};
        };
        // Halves round up: 42.5 becomes 43 and, in the next row, 0.5 becomes 1, so a small
        // remainder is not shown as 0%.
        QTest::newRow("five-hour window, half rounds up")
            << QJsonObject{{"codex", bucket({windowJson(42.5, 300, future), windowJson(70, 10080, future)})}}
            << 1.0 << "43%";
        QTest::newRow("0.5 remaining")
            << QJsonObject{{"codex", bucket({windowJson(0.5, 300, future)})}} << 1.0 << "1%";
        // A window whose reset time has passed says nothing about the present, so its 10% is
        // ignored in favour of the weekly 70%.
        QTest::newRow("five-hour window reset in the past: weekly")
            << QJsonObject{{"codex", bucket({windowJson(10, 300, past), windowJson(70, 10080, future)})}}
            << 1.0 << "70%";
        // The upper limit is checked before rounding: 100.0000001 is rejected although it would
        // round to 100. The weekly 70.4 then rounds down to 70.
        QTest::newRow("above 100 is skipped")
            << QJsonObject{{"codex",
                            bucket({windowJson(100.0000001, 300, future), windowJson(70.4, 10080, future)})}}
            << 1.0 << "70%";
        QTest::newRow("below 0 is skipped")
            << QJsonObject{{"codex", bucket({windowJson(-0.1, 300, future)})}} << 1.0 << "\u2014";
        QTest::newRow("first matching window wins")
            << QJsonObject{{"codex", bucket({windowJson(20, 300, future), windowJson(30, 300, future)})}}
            << 1.0 << "20%";
        QTest::newRow("legacy bucket when codex is absent")
            << QJsonObject{{"legacy", bucket({windowJson(55, 300, future)})}} << 1.0 << "55%";
        // The legacy bucket is written first here, so the choice cannot come from the order of the
        // buckets.
        QTest::newRow("codex bucket before legacy")
            << QJsonObject{{"legacy", bucket({windowJson(55, 300, future)})},
                           {"codex", bucket({windowJson(66, 300, future)})}}
            << 1.0 << "66%";
        QTest::newRow("other bucket names are not read")
            << QJsonObject{{"codex_luna", bucket({windowJson(55, 300, future)})}} << 1.0 << "\u2014";
        QTest::newRow("other lengths are not read")
            << QJsonObject{{"codex", bucket({windowJson(55, 90, future)})}} << 1.0 << "\u2014";
        // The value and reset time are valid; only the age of the limits rules them out, at the
        // same 120 seconds as for tasks.
        QTest::newRow("limits 120 s old")
            << QJsonObject{{"codex", bucket({windowJson(42, 300, future)})}} << 120.0 << "\u2014";
        QTest::newRow("no limits") << QJsonObject{} << 1.0 << "\u2014";
    }
    void quota() {
        QFETCH(QJsonObject, limits);
        QFETCH(double, limitsAge);
        QFETCH(QString, summary);
        ObserverFixture f("quota");
        CodexObserver& observer = f.make();
        // The last field dates the limits separately from the snapshot, which is new in all rows.
        // Only the quota data is aged.
        f.feed({m_clock->now(), {}, limits, false, m_clock->now() - limitsAge});
        QCOMPARE(observer.summary(), summary);
        // The dash and the windows must agree: it appears exactly when neither the five-hour nor
        // the weekly window has a usable value.
        QCOMPARE(observer.window(300).has_value() || observer.window(10080).has_value(), summary != "\u2014");
    }
};

QTEST_GUILESS_MAIN(TestCodexTexts)
#include "test_codex_texts.moc"
