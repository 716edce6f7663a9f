// The island's figures, row texts, browser order, rail heights, page choice and quick-settings decisions, as
// plain functions of the observer, the panel state and the stores.

#include "../codex/ObserverFixture.h"
#include "fakes/FakeIslandServices.h"

#include "island/IslandFigures.h"
#include "island/IslandPages.h"
#include "island/IslandRows.h"
#include "island/IslandServices.h"
#include "island/MarlunePanelState.h"
#include "island/TaskRows.h"

#include <ctime>

namespace {

// Monday 2024-01-08 00:00 in Shanghai (UTC+8).
constexpr double kMonday = 1704643200;

// Builds a finished task through the same JSON path the fixtures use. The createdAt key is written
// only when a value is given, so a task without a creation time and one created at 0 stay two
// different inputs; the browser order rows depend on that difference.
CodexTask made(const QString& id, std::optional<double> createdAt,
               const QString& name = QStringLiteral("Topic")) {
    QJsonObject extra{{"name", name}};
    if (createdAt)
        extra.insert("createdAt", *createdAt);
    return taskOf(taskJson(id, "finished", extra));
}

// Reduces a list to the last character of each id, in list order, so an expected order can be
// written as a short word: tasks with the ids B, C and A give "bca". This works only while the
// fixture ids end in distinct letters.
QString idsOf(const QList<CodexTask>& tasks) {
    QStringList list;
    for (const CodexTask& task : tasks)
        list << task.id.right(1);
    return list.join(QString());
}

// The count only repeats one fixed attachment; with 0 the draft keeps its default empty list. Text
// and attachments are set independently, so a draft can hold either, both or neither.
ReplyDraft draftWith(const QString& id, const QString& text, int attachments) {
    ReplyDraft draft;
    draft.id = id;
    draft.text = text;
    if (attachments > 0)
        draft.attachments =
            QList<ReplyAttachment>(attachments, ReplyAttachment{"a.png", "/tmp/a.png", true, "00"});
    return draft;
}

} // namespace

// Qt Test runs each private slot as a test and calls it once per row of the slot with the same
// name plus "_data". Because the Q_OBJECT class stands in a .cpp file, its moc output has to be
// included at the end.
class TestIslandLogic : public ObserverTestCase {
    Q_OBJECT
private slots:
    void quotaTones_data() {
        QTest::addColumn<double>("percent");
        QTest::addColumn<double>("resetIn");
        QTest::addColumn<int>("tone");
        using T = IslandFigures::QuotaTone;
        // Red is kept for exactly 0; above 0 and below 20 is yellow, and 20 itself is already
        // green.
        QTest::newRow("none left") << 0.0 << 600.0 << int(T::Red);
        QTest::newRow("19.9 left") << 19.9 << 600.0 << int(T::Yellow);
        QTest::newRow("20 left") << 20.0 << 600.0 << int(T::Green);
        // The tone goes by the raw figure, not the one displayed: 0.4 rounds to 0 in
        // roundedPercent, yet it must not turn red while something is left.
        QTest::newRow("0.4 left is not red") << 0.4 << 600.0 << int(T::Yellow);
        QTest::newRow("all left") << 100.0 << 600.0 << int(T::Green);
        // The reset time here equals now, so the boundary counts as passed and the 50 percent no
        // longer earns a colour.
        QTest::newRow("reset already passed") << 50.0 << 0.0 << int(T::Secondary);
        QTest::newRow("negative") << -1.0 << 600.0 << int(T::Secondary);
        QTest::newRow("above 100") << 100.5 << 600.0 << int(T::Secondary);
        // NaN compares false with everything, so a check that only rejects values below 0 or above
        // 100 would let it through. It needs its own row beside the two out-of-range ones.
        QTest::newRow("not a number") << qQNaN() << 600.0 << int(T::Secondary);
    }
    void quotaTones() {
        QFETCH(double, percent);
        QFETCH(double, resetIn);
        QFETCH(int, tone);
        const double now = m_t0;
        // The window takes an absolute reset time, so the row's offset is added to the same now
        // that is handed to quotaTone; the wall clock has no part in the result.
        const CodexWindow window{percent, 300, now + resetIn};
        QCOMPARE(int(IslandFigures::quotaTone(window, now)), tone);
        QCOMPARE(int(IslandFigures::quotaTone(std::nullopt, now)), int(IslandFigures::QuotaTone::Secondary));
    }

    void percentsRoundHalvesAwayFromZero() {
        // 72.5 is the case that separates the rounding rules: half away from zero gives 73, half
        // to even would give 72. 99.5 gives 100 under both.
        QCOMPARE(IslandFigures::roundedPercent(72.5), 73);
        QCOMPARE(IslandFigures::roundedPercent(99.5), 100);
        QCOMPARE(IslandFigures::roundedPercent(0.4), 0);
        QCOMPARE(IslandFigures::roundedPercent(12.49), 12);
    }

    // The quota the headers show: "—" and "额度" without a window, the weekly window when it is the only one.
    void headerQuota() {
        ObserverFixture fixture("quota");
        fixture.make();
        // Read before any snapshot is fed, so the observer has no window to offer and the
        // placeholder must appear instead of a percentage.
        IslandFigures::HeaderQuota none = IslandFigures::headerQuota(*fixture.observer);
        QCOMPARE(none.text, QStringLiteral("—"));
        QCOMPARE(none.accessibilityValue(), QStringLiteral("— 额度"));
        fixture.feed(SnapshotFixture(
            m_t0, {},
            {{"codex", QJsonObject{{"windows", QJsonArray{windowJson(41.5, 10080, m_t0 + 9000)}}}}}));
        // The only window fed is 10080 long, which is 7 × 24 × 60 minutes, and no shorter one
        // exists to be preferred. Its 41.5 passes through the rounding to "42%", and the spoken
        // value adds the weekly label after a space.
        const IslandFigures::HeaderQuota weekly = IslandFigures::headerQuota(*fixture.observer);
        QCOMPARE(weekly.text, QStringLiteral("42%"));
        QCOMPARE(weekly.accessibilityValue(), QStringLiteral("42% 每周"));
    }

    void weekResultsCountShanghaiWeeks_data() {
        QTest::addColumn<double>("now");
        QTest::addColumn<double>("weekStart");
        QTest::addColumn<int>("count");
        // Finished Sunday 23:30 and Monday 00:00 Shanghai time; another at Monday 00:00 still working; one
        // finished without a time.
        QTest::newRow("Monday morning") << kMonday + 10 * 3600 << kMonday << 1;
        // The week's start is inclusive: at this very second weekStart returns now itself, not the
        // Monday seven days before, and the result stamped with the same second is counted.
        QTest::newRow("Monday 00:00 exactly") << kMonday << kMonday << 1;
        // The week before: Sunday 23:30 counts, and so does the later one (at or after the week's start).
        QTest::newRow("Sunday 23:59") << kMonday - 60 << kMonday - 7 * 86400 << 2;
    }
    void weekResultsCountShanghaiWeeks() {
        QFETCH(double, now);
        QFETCH(double, weekStart);
        QFETCH(int, count);
        // The user's own zone is already on Monday when Shanghai is not: it plays no part.
        const QByteArray zone = qgetenv("TZ");
        // Kiritimati is UTC+14. For the Sunday 23:59 row it is already Monday 05:59 there, so code
        // using the local zone would start the week at Sunday 18:00 Shanghai time instead of six
        // days and 18 hours earlier.
        qputenv("TZ", "Pacific/Kiritimati");
        // Changing the environment variable alone is not enough: tzset makes the C library read TZ
        // again before any local time is computed.
        tzset();
        // Each task tests one condition: A lies 1800 seconds before the Monday, B exactly on it, C
        // has the right time but the wrong state, and D has the right state but no time. In the
        // Monday rows only B passes all of them, hence 1.
        const QList<CodexTask> tasks{
            taskOf(taskJson(ids::A, "finished", {{"eventAt", kMonday - 1800}})),
            taskOf(taskJson(ids::B, "finished", {{"eventAt", kMonday}})),
            taskOf(taskJson(ids::C, "working", {{"eventAt", kMonday}})),
            taskOf(taskJson(ids::D, "finished")),
        };
        QCOMPARE(IslandFigures::weekStart(now), weekStart);
        QCOMPARE(IslandFigures::weekResults(tasks, now), count);
        qputenv("TZ", zone);
        tzset();
    }

    void countdown() {
        // A remainder shorter than a minute still reads as one minute, so a countdown that is
        // running does not show 0.
        QCOMPARE(IslandFigures::countdown(30).displayString(), QStringLiteral("1 分钟"));
        QCOMPARE(IslandFigures::countdown(2 * 3600 + 15 * 60).displayString(),
                 QStringLiteral("2 小时 15 分钟"));
        // From a day upwards the text is in days and hours: 262800 seconds are 3 × 86400 plus
        // 3600.
        QCOMPARE(IslandFigures::countdown(3 * 86400 + 3600).displayString(), QStringLiteral("3 天 1 小时"));
    }

    void rowTitlesAndStatus() {
        const CodexTask task = made(ids::A, 1, QStringLiteral("Parser fix"));
        QCOMPARE(TaskRows::title(task, {}), QStringLiteral("Parser fix"));
        // The prefixes are looked up by task id. The entry for B comes first in the list and must
        // not end up on A's title.
        QCOMPARE(TaskRows::title(task, {{ids::B, "other"}, {ids::A, "客户 A"}}),
                 QStringLiteral("客户 A · Parser fix"));
        // The tags go together with the text between them. The space before the opening tag stays
        // and nothing follows the closing one, so exactly one space is left before the dot.
        QCOMPARE(TaskRows::status(QStringLiteral("已完成 <oai-mem-citation>m1</oai-mem-citation>· 待查看")),
                 QStringLiteral("已完成 · 待查看"));
        // An opening tag without its end cuts the line there.
        QCOMPARE(TaskRows::status(QStringLiteral("进行中 <oai-mem-citation>half a citation")),
                 QStringLiteral("进行中 "));
        QCOMPARE(TaskRows::compactStatus(QStringLiteral("first\nsecond")), QStringLiteral("first second"));
    }

    // A task row counts text only; the rail counts attachments too.
    void drafts() {
        QMap<QString, ReplyDraft> drafts;
        drafts.insert(ids::A, draftWith(ids::A, QString(), 1));
        drafts.insert(ids::B, draftWith(ids::B, QStringLiteral("reply"), 0));
        // An entry with neither text nor attachments counts as no draft for both questions, so
        // being present in the map is not enough. D below, with no entry at all, gives the same
        // answer.
        drafts.insert(ids::C, draftWith(ids::C, QString(), 0));
        QVERIFY(!TaskRows::hasTextDraft(drafts, ids::A));
        QVERIFY(TaskRows::hasAnyDraft(drafts, ids::A));
        QVERIFY(TaskRows::hasTextDraft(drafts, ids::B) && TaskRows::hasAnyDraft(drafts, ids::B));
        QVERIFY(!TaskRows::hasTextDraft(drafts, ids::C) && !TaskRows::hasAnyDraft(drafts, ids::C));
        QVERIFY(!TaskRows::hasAnyDraft(drafts, ids::D));
    }

    void browserOrder_data() {
        QTest::addColumn<QList<CodexTask>>("page");
        QTest::addColumn<QString>("order");
        const QString a = ids::A, b = ids::B, c = ids::C, d = ids::D;
        QTest::newRow("newest first") << QList<CodexTask>{made(a, 10), made(b, 30), made(c, 20)} << "bca";
        // The input order a, c, b is neither the expected order nor its reverse, so the tie has to
        // be settled by id and not by the position in the page.
        QTest::newRow("same time: greater id first")
            << QList<CodexTask>{made(a, 10), made(c, 10), made(b, 10)} << "cba";
        QTest::newRow("absent after positive, before negative")
            << QList<CodexTask>{made(a, -5), made(b, std::nullopt), made(c, 5)} << "cba";
        // Absent counts as 0: the two compare by id, whatever order the pages gave.
        QTest::newRow("absent and 0 by id") << QList<CodexTask>{made(a, 0), made(b, std::nullopt)} << "ba";
        QTest::newRow("0 and absent by id") << QList<CodexTask>{made(b, std::nullopt), made(a, 0)} << "ba";
        // All the rules at once: b leads with 3, then d with 0 and the absent c and a all count as
        // 0 and fall back to descending id, giving d, c, a.
        QTest::newRow("mixed") << QList<CodexTask>{made(a, std::nullopt), made(d, 0), made(b, 3),
                                                   made(c, std::nullopt)}
                               << "bdca";
    }
    void browserOrder() {
        QFETCH(QList<CodexTask>, page);
        QFETCH(QString, order);
        // With an empty snapshot and no filter text, nothing is replaced or dropped, so the result
        // shows the ordering alone.
        QCOMPARE(idsOf(SessionBrowser::rows(page, {}, QString())), order);
        // A strict weak order: irreflexive, asymmetric, and "neither before the other" is transitive.
        for (const CodexTask& x : page) {
            QVERIFY(!SessionBrowser::newerFirst(x, x));
            for (const CodexTask& y : page) {
                QVERIFY(!(SessionBrowser::newerFirst(x, y) && SessionBrowser::newerFirst(y, x)));
                // Triples catch what pairs cannot: a special case for absent times can look right
                // for each pair and still form a cycle of three. Sorting with std::sort and such a
                // comparator is undefined behaviour.
                for (const CodexTask& z : page)
                    if (SessionBrowser::newerFirst(x, y) && SessionBrowser::newerFirst(y, z))
                        QVERIFY(SessionBrowser::newerFirst(x, z));
            }
        }
    }

    void browserRowsMergeAndFilter() {
        const QList<CodexTask> page{made(ids::A, 10, QStringLiteral("Parser Fix")),
                                    made(ids::B, 20, QStringLiteral("docs pass")),
                                    made(ids::C, 30, QStringLiteral("Build  cache"))};
        // The snapshot's record wins: its newer name and creation time.
        const QList<CodexTask> snapshot{made(ids::A, 40, QStringLiteral("Parser fix, renamed"))};
        // The merge has to come before the sort. With the snapshot's time of 40, A leads C (30)
        // and B (20); with the page's own 10 it would be last and the order "cba".
        QCOMPARE(idsOf(SessionBrowser::rows(page, snapshot, QString())), QStringLiteral("acb"));
        QCOMPARE(SessionBrowser::rows(page, snapshot, QString()).first().name,
                 QStringLiteral("Parser fix, renamed"));
        // The filter ignores case in both directions: the name holds "Parser", and both the
        // upper-case and the lower-case query find it.
        QCOMPARE(idsOf(SessionBrowser::rows(page, snapshot, QStringLiteral("PARSER"))), QStringLiteral("a"));
        QCOMPARE(idsOf(SessionBrowser::rows(page, snapshot, QStringLiteral("parser"))), QStringLiteral("a"));
        // Not trimmed: two spaces match only the name that holds them.
        QCOMPARE(idsOf(SessionBrowser::rows(page, snapshot, QStringLiteral("  "))), QStringLiteral("c"));
        // Spaces are matched literally: "Build  cache" contains two in a row but not three, so the
        // list comes back empty.
        QCOMPARE(idsOf(SessionBrowser::rows(page, snapshot, QStringLiteral("   "))), QString());
        // The NUL between the two parts keeps different pairs apart; without a separator "p" with
        // "q" and "pq" with an empty second part would share one key.
        QCOMPARE(SessionBrowser::readKey(QStringLiteral("p"), QStringLiteral("q")),
                 QStringLiteral("p") + QChar(0) + "q");
    }

    void railHeights_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<double>("railMaximum");
        QTest::addColumn<double>("height");
        // A single row needs 60, and a rail of 1000 does not stretch it: the list follows its rows
        // until the room runs out.
        QTest::newRow("one row, any rail") << 1 << 1000.0 << 60.0;
        QTest::newRow("one row, a low rail") << 1 << 100.0 << 60.0;
        QTest::newRow("six rows") << 6 << 440.0 << 380.0;
        // The room these figures leave for the list is the rail's maximum less 60: 300 gives 240,
        // so six rows no longer fit and the list has to scroll.
        QTest::newRow("six rows, a lower rail") << 6 << 300.0 << 240.0;
        QTest::newRow("never above 444") << 9 << 2000.0 << 444.0;
        // Taking 60 from a rail of 20 would be negative; the floor of 60 keeps one row's height
        // for the list, whatever the three rows would need.
        QTest::newRow("at least 60 of room") << 3 << 20.0 << 60.0;
    }
    void railHeights() {
        QFETCH(int, rows);
        QFETCH(double, railMaximum);
        QFETCH(double, height);
        QCOMPARE(RailFigures::recentListHeight(rows, railMaximum), height);
        // These two do not depend on the row's data. The project list has its own limits: it keeps
        // 60 on a rail of only 100 and gets 360 on one of 1000.
        QCOMPARE(RailFigures::projectListMaximumHeight(100), 60.0);
        QCOMPARE(RailFigures::projectListMaximumHeight(1000), 360.0);
    }

    void followedTopicIcons_data() {
        using S = TaskStatus::State;
        QTest::addColumn<S>("state");
        QTest::addColumn<bool>("unread");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<int>("tone");
        QTest::addColumn<QString>("status");
        using T = FollowedTopic::Tone;
        QTest::newRow("finished, unread") << S::Finished << true << "doc-text" << int(T::Blue) << "有新结果";
        QTest::newRow("finished, seen")
            << S::Finished << false << "checkmark-circle" << int(T::Teal) << "已完成";
        QTest::newRow("waiting") << S::Waiting << false << "bubble-left" << int(T::Orange) << "待回应";
        // Unread matters for finished topics only: this row sets it and still gets the hourglass
        // and the plain working text, while the two finished rows above differ in symbol, tone and
        // text.
        QTest::newRow("working") << S::Working << true << "hourglass" << int(T::Secondary) << "正在处理";
        QTest::newRow("retrying") << S::Retrying << false << "clock-arrow-circlepath" << int(T::Secondary)
                                  << "模型繁忙，等待重试";
        // Interrupted, failed and error share one symbol and tone, so the status text is the only
        // thing that tells them apart.
        QTest::newRow("interrupted") << S::Interrupted << false << "exclamationmark-circle"
                                     << int(T::Secondary) << "本轮已中断，展开查看";
        QTest::newRow("failed") << S::Failed << false << "exclamationmark-circle" << int(T::Secondary)
                                << "本轮失败，展开查看";
        QTest::newRow("error") << S::Error << false << "exclamationmark-circle" << int(T::Secondary)
                               << "更新失败，展开查看";
        QTest::newRow("unknown") << S::Unknown << false << "questionmark-circle" << int(T::Secondary)
                                 << "状态未知";
    }
    void followedTopicIcons() {
        QFETCH(TaskStatus::State, state);
        QFETCH(bool, unread);
        QFETCH(QString, symbol);
        QFETCH(int, tone);
        QFETCH(QString, status);
        QCOMPARE(FollowedTopic::icon(state, unread),
                 (FollowedTopic::Icon{symbol, FollowedTopic::Tone(tone)}));
        QCOMPARE(FollowedTopic::statusText(state, unread).displayString(), status);
        // The spoken status has a fixed order: selection first, then the state, then the draft.
        // With both flags off, as in the next check, the state stands alone without separators.
        QCOMPARE(FollowedTopic::accessibilityStatus(TaskStatus::State::Working, false, true, true),
                 QStringLiteral("已选中，正在处理，有草稿"));
        QCOMPARE(FollowedTopic::accessibilityStatus(TaskStatus::State::Finished, false, false, false),
                 QStringLiteral("已完成"));
    }

    // The page flags: q(uota) s(ettings) c(reating) t(ask open) b(rowsing) d(etail minimum) e(xpanded).
    void pagePrecedence_data() {
        QTest::addColumn<QString>("flags");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("errorLine");
        QTest::addColumn<bool>("topicErrorLine");
        using P = IslandPages::Page;
        // From here down the rows fix the precedence: quick settings, quota, composer, task,
        // browser, idle. Each flag combination must land on the first of these whose flag is set.
        QTest::newRow("quick settings over quota") << "eqs" << int(P::QuickSettings) << false << false;
        QTest::newRow("quick settings over an open task") << "est" << int(P::QuickSettings) << false << false;
        QTest::newRow("quota over the composer") << "eqc" << int(P::Quota) << false << false;
        // The error line depends on what lies under the quota page too. Over a task it is shown,
        // though the task page alone hides it; over the composer, one row up, it stays hidden. The
        // topic error is hidden in both.
        QTest::newRow("quota over the task page") << "eqt" << int(P::Quota) << true << false;
        QTest::newRow("composer") << "ec" << int(P::Composer) << false << false;
        QTest::newRow("composer over an open task") << "ect" << int(P::Composer) << false << false;
        QTest::newRow("task page: error hidden, topic error shown") << "et" << int(P::Task) << false << true;
        QTest::newRow("task page over the browser") << "etb" << int(P::Task) << false << true;
        QTest::newRow("browser") << "eb" << int(P::Browser) << true << true;
        QTest::newRow("idle") << "e" << int(P::Idle) << true << true;
    }
    void pagePrecedence() {
        QFETCH(QString, flags);
        QFETCH(int, page);
        QFETCH(bool, errorLine);
        QFETCH(bool, topicErrorLine);
        ObserverFixture fixture("pages");
        fixture.make();
        MarlunePanelState state(*fixture.defaults, *fixture.observer);
        state.setExpanded(flags.contains('e'));
        state.setQuotaExpanded(flags.contains('q'));
        state.setQuickSettingsExpanded(flags.contains('s'));
        state.setCreatingChat(flags.contains('c'));
        state.setBrowsingTasks(flags.contains('b'));
        // The reply task is set only for "t", so in the other rows the new panel state has no open
        // task that could win over the browser or the idle page.
        if (flags.contains('t'))
            state.setReplyTask(made(ids::A, 1));
        QCOMPARE(int(IslandPages::page(state)), page);
        QCOMPARE(IslandPages::showsError(state), errorLine);
        QCOMPARE(IslandPages::showsTopicError(state), topicErrorLine);
        // Notices follow the quota flag, not the visible page: for "eqs" the page is quick
        // settings, yet the notices are still hidden.
        QCOMPARE(IslandPages::showsNotices(state), !flags.contains('q'));
    }

    void readingLimit() {
        ObserverFixture fixture("reading");
        fixture.make();
        MarlunePanelState state(*fixture.defaults, *fixture.observer);
        state.setAvailableSize({1440, 420});
        // All three checks fit the available height less 300: 420 gives 120, 700 gives 400 and 600
        // gives 300. The width stays at 1440 throughout, so it is not tested here.
        QCOMPARE(IslandPages::readingLimit(state), 120.0);
        state.setAvailableSize({1440, 700});
        QCOMPARE(IslandPages::readingLimit(state), 400.0);
        state.setAvailableSize({1440, 600});
        QCOMPARE(IslandPages::readingLimit(state), 300.0);
    }

    void updateButton_data() {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("deferred");
        QTest::addColumn<bool>("canCheck");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("entry");
        using E = QuickSettingsLogic::EntryAction;
        QTest::newRow("nothing found, no checks") << "" << false << false << "检查更新"
                                                  << "检查更新" << false << int(E::Toggle);
        QTest::newRow("nothing found, checks possible") << "" << false << true << "检查更新"
                                                        << "检查更新" << true << int(E::Toggle);
        QTest::newRow("update found") << "2.0" << false << true << "查看更新"
                                      << "查看更新" << true << int(E::Check);
        // Without the ability to check, the button is disabled, but the entry still leads
        // somewhere: it shows the found update instead of starting a check.
        QTest::newRow("update found, no checks") << "2.0" << false << false << "查看更新"
                                                 << "查看更新" << false << int(E::Show);
        // A waiting install overrides canCheck: the button stays enabled and the entry is Check
        // although checks are off. This is also the only row where title and tooltip differ.
        QTest::newRow("install waits") << "2.0" << true << false << "更新并重新打开"
                                       << "安装并重启" << true << int(E::Check);
    }
    void updateButton() {
        QFETCH(QString, latest);
        QFETCH(bool, deferred);
        QFETCH(bool, canCheck);
        QFETCH(QString, title);
        QFETCH(QString, toolTip);
        QFETCH(bool, enabled);
        QFETCH(int, entry);
        FakeIslandUpdates updates;
        // The column is a plain QString, so a row writes "no update found" as an empty text, which
        // becomes nullopt here before the fake sees it.
        updates.set(latest.isEmpty() ? std::nullopt : std::optional<QString>(latest), deferred, canCheck);
        const QuickSettingsLogic::UpdateButton button = QuickSettingsLogic::updateButton(updates);
        QCOMPARE(button.title.displayString(), title);
        QCOMPARE(button.toolTip.displayString(), toolTip);
        QCOMPARE(button.enabled, enabled);
        QCOMPARE(int(QuickSettingsLogic::entryAction(updates)), entry);
    }

    void dictationDecisions() {
        using P = VoicePhase;
        // The list is written by hand: a phase added to VoicePhase is not covered by the loop
        // until it is added here as well.
        const QList<P> all{P::Idle, P::Preparing, P::Recording, P::Transcribing, P::Organizing, P::Result};
        for (P phase : all) {
            // Recording belongs with the idle and result phases because the same button ends the
            // recording; disabling it there would leave no way to stop. The phases in between have
            // nothing to start or stop.
            const bool free = phase == P::Idle || phase == P::Recording || phase == P::Result;
            QCOMPARE(QuickSettingsLogic::dictationEnabled(phase, false), free);
            // The second argument overrides the phase: when it is true, dictation is disabled even
            // in the three phases that otherwise allow it.
            QVERIFY(!QuickSettingsLogic::dictationEnabled(phase, true));
            QCOMPARE(QuickSettingsLogic::dictationTitle(phase).displayString(),
                     phase == P::Recording ? QStringLiteral("结束录音") : QStringLiteral("开始录音"));
            QCOMPARE(QuickSettingsLogic::showsDictationMessage(phase),
                     phase != P::Idle && phase != P::Result);
        }
        // The flag picks the wording: false describes holding the key while speaking, true
        // describes one press to start and another to stop. The key's name is inserted as given.
        QCOMPARE(QuickSettingsLogic::shortcutHint(false, "F5").displayString(),
                 QStringLiteral("按住 F5 说话，松开结束"));
        QCOMPARE(QuickSettingsLogic::shortcutHint(true, "F5").displayString(),
                 QStringLiteral("按 F5 开始说话，再按一次结束"));
    }
};

// The guiless main creates only a QCoreApplication, so a test added here must not construct
// widgets or use fonts and pixmaps.
QTEST_GUILESS_MAIN(TestIslandLogic)
#include "test_island_logic.moc"
