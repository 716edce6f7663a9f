// Task rows, followed-topic rows, the topic rail, the rename editor and the commit of an input method's
// composition, on the offscreen platform over a real observer, panel state, draft store and session labels.

#include "ViewFixture.h"

#include "fakes/NamedControl.h"
#include "island/ExpandedContent.h"
#include "island/FollowedTopicRow.h"
#include "island/MarluneIslandView.h"
#include "island/TaskRow.h"
#include "island/TopicRail.h"
#include "reply/TaskHeaderWidgets.h"
#include "ui/IslandSettings.h"
#include "ui/Symbols.h"

#include <QAccessible>
#include <QApplication>
#include <QCoroTask>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

namespace {

bool shown(const QWidget* widget) {
    return widget && !widget->isHidden();
}

QAccessibleInterface* accessible(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

QByteArray labelFile(const QString& id, const QString& label) {
    return QStringLiteral("[{\"id\":\"%1\",\"label\":\"%2\"}]").arg(id, label).toUtf8();
}

ReplyAttachment attachment(const QString& root) {
    const QString path = root + "/" + ids::A + "/" + ids::B + "/shot.png";
    return ReplyAttachment{QStringLiteral("shot.png"), path, true, QString(64, '0')};
}

} // namespace

class TestIslandRows : public ObserverTestCase {
    Q_OBJECT
private slots:
    void initTestCase() {
        ObserverTestCase::initTestCase();
        bridgefixture::setScenario({{"--rename", QJsonObject{{"echoStdin", true}}}});
    }

    void taskRowTexts() {
        ViewFixture f("row-texts", labelFile(ids::A, QStringLiteral("客户 A")));
        IslandViewContext& context = f.make();
        f.feed(snapshotWith(
            m_t0, {taskJson(ids::A, "working",
                            {{"name", "Parser"},
                             {"progressText", "Reading files\nthen <oai-mem-citation>m1 and so on"}}),
                   taskJson(ids::B, "working", {{"name", "Docs"}, {"progressText", "Line one\nline two"}})}));
        const QList<CodexTask> tasks = f.codex().tasks();
        TaskRow labelled(context, tasks[0]);
        TaskRow plain(context, tasks[1]);
        QCOMPARE(labelled.title(), QStringLiteral("客户 A · Parser"));
        QCOMPARE(plain.title(), QStringLiteral("Docs"));
        // The unterminated citation cuts the status there.
        QCOMPARE(labelled.status(), QStringLiteral("Reading files\nthen "));
        QCOMPARE(labelled.openButton()->accessibleName(),
                 QStringLiteral("查看回答：客户 A · Parser，Reading files\nthen "));
        // Compact: one line, the line feed a space; detailed: up to two lines, the break kept.
        QCOMPARE(plain.statusText()->text(), QStringLiteral("Line one line two"));
        // A short title keeps its own width (up to the compact 118), the status the rest.
        QCOMPARE(plain.titleText()->maximumWidth(), plain.titleText()->sizeHint().width());
        Setting::taskDescriptionDetailed.set(true, f.defaults());
        QCOMPARE(plain.statusText()->text(), QStringLiteral("Line one\nline two"));
        plain.resize(420, 80);
        QCOMPARE(plain.statusText()->shownLines().size(), 2);
        QCOMPARE(plain.statusIcon()->symbol(), QStringLiteral("hourglass"));
    }

    // Attachments alone give no pencil in a task row, but the rail counts them.
    void drafts() {
        ViewFixture f("row-drafts");
        IslandViewContext& context = f.make();
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "working", {{"startedAt", m_t0}})}));
        const CodexTask task = f.codex().tasks().first();
        f.panel->setAvailableSize({1440, 876});
        TaskRow row(context, task);
        TopicRail rail(context, false);
        QVERIFY(!row.hasDraft() && !shown(row.pencil()));
        QVERIFY(!rail.row(ids::A)->inputs().hasDraft);

        QSignalSpy changed(&context, &IslandViewContext::changed);
        f.drafts->edit(ids::A, QStringLiteral("draft text"));
        QVERIFY(row.hasDraft() && shown(row.pencil()));
        QCOMPARE(changed.count(), 1);
        // More typing in a draft that has text already changes no mark: the island's views are left alone.
        f.drafts->edit(ids::A, QStringLiteral("draft text, longer"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(accessible(row.openButton())->text(QAccessible::Value), QStringLiteral("有未发送的草稿"));
        QVERIFY(row.openButton()->toolTip().endsWith(QStringLiteral("\n有未发送的草稿")));
        QVERIFY(rail.row(ids::A)->inputs().hasDraft);

        f.drafts->edit(ids::A, QString());
        QVERIFY(!row.hasDraft());
        // An attachment only, through the store's file: reopen the store with it, once the first store's own
        // writes (off the main thread) are done and cannot land over it.
        QVERIFY(QCoro::waitFor(f.drafts->saveNow()));
        ReplyDraft stored = f.drafts->draft(ids::A);
        stored.attachments = QList<ReplyAttachment>{attachment(f.drafts->attachmentsRoot())};
        {
            JsonWriter writer;
            writer.beginObject();
            writer.key(ids::A);
            stored.writeJson(writer);
            writer.endObject();
            testsupport::writeAll(f.folder + "/task-replies.json", writer.bytes());
        }
        auto reopened =
            std::make_unique<ReplyDrafts>(f.folder, QStringLiteral("task-replies.json"),
                                          ReplyDrafts::codexBridge(bridgefixture::bridge()), f.images);
        QCOMPARE(reopened->draft(ids::A).attachmentCount(), 1);
        IslandViewServices services = context.services();
        services.drafts = *reopened;
        IslandViewContext other(services);
        TaskRow attachmentRow(other, task);
        TopicRail otherRail(other, false);
        QVERIFY(!attachmentRow.hasDraft() && !shown(attachmentRow.pencil()));
        QVERIFY(otherRail.row(ids::A)->inputs().hasDraft);
        QVERIFY(shown(testsupport::named<SymbolView>(otherRail.row(ids::A), FollowedTopicRow::kDraftName)));
        QCOMPARE(accessible(
                     testsupport::named<AccessibleButton>(otherRail.row(ids::A), FollowedTopicRow::kMainName))
                     ->text(QAccessible::Value),
                 QStringLiteral("正在处理，有草稿"));
    }

    void taskRowActions() {
        ViewFixture f("row-actions");
        IslandViewContext& context = f.make();
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "working", {{"turnId", "t1"}, {"eventAt", m_t0}})}));
        m_clock->advance(5);
        f.feed(snapshotWith(m_t0 + 5,
                            {taskJson(ids::A, "finished", {{"turnId", "t1"}, {"eventAt", m_t0 + 5}})}));
        TaskRow row(context, f.codex().tasks().first());
        QVERIFY(row.reminderButton());
        QCOMPARE(row.reminderButton()->accessibleName(), QStringLiteral("清除完成提醒：Topic 0a"));
        QCOMPARE(row.statusIcon()->symbol(), QStringLiteral("doc-text"));
        row.reminderButton()->click();
        QVERIFY(!row.reminderButton());
        QVERIFY(f.codex().completions().pendingCompletions().isEmpty());

        // While dictation records, a click opens nothing.
        f.voice.setPhase(VoicePhase::Recording);
        row.openButton()->click();
        QVERIFY(!f.panel->replyTask());
        f.voice.setPhase(VoicePhase::Idle);
        row.openButton()->click();
        QCOMPARE(f.panel->replyTask()->id, ids::A);
        QCOMPARE(context.lastOpened(), std::optional<QString>(ids::A));
        QVERIFY(f.panel->expanded());
        QCOMPARE(f.codex().followedTopics().topics().selectedID, std::optional<QString>(ids::A));
    }

    // While Codex reports an error every row shows the unknown state.
    void errorShowsUnknown() {
        ViewFixture f("row-error");
        IslandViewContext& context = f.make();
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "working")}));
        TaskRow row(context, f.codex().tasks().first());
        QCOMPARE(row.statusIcon()->symbol(), QStringLiteral("hourglass"));
        // A read fails once the snapshot is no longer young.
        m_clock->advance(200);
        f.codex().refresh(failingRead());
        QVERIFY(f.codex().error());
        QCOMPARE(row.statusIcon()->symbol(), QStringLiteral("questionmark-circle"));
        f.feed(snapshotWith(m_t0 + 200, {taskJson(ids::A, "working")}));
        QVERIFY(!f.codex().error());
        QCOMPARE(row.statusIcon()->symbol(), QStringLiteral("hourglass"));
    }

    // The recent list is exactly its rows high: one row 60, six rows 380 when the rail has room.
    void railHeights() {
        ViewFixture f("rail");
        IslandViewContext& context = f.make();
        f.panel->setAvailableSize({1440, 876});
        TopicRail rail(context, false);
        QVERIFY(shown(testsupport::named<QLabel>(rail, TopicRail::kEmptyName)) &&
                !shown(testsupport::named<QScrollArea>(rail, TopicRail::kRecentListName)));
        QCOMPARE(testsupport::named<QLabel>(rail, TopicRail::kEmptyName)->text(),
                 QStringLiteral("暂无最近会话"));
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "working", {{"startedAt", m_t0}})}));
        QCOMPARE(testsupport::named<QScrollArea>(rail, TopicRail::kRecentListName)->height(), 60);
        // Five more: six recent threads (the first one is followed and selected, and among them).
        QList<QJsonObject> six{taskJson(ids::A, "working", {{"startedAt", m_t0}})};
        for (int i = 1; i <= 5; ++i)
            six << taskJson(ids::nth(i), "working", {{"startedAt", m_t0 - i}});
        f.feed(snapshotWith(m_t0, six));
        QCOMPARE(rail.rows().size(), 6);
        QCOMPARE(testsupport::named<QScrollArea>(rail, TopicRail::kRecentListName)->height(), 380);
        QCOMPARE(f.panel->topicHeight(), double(rail.height()));
        // A low room, max(railMaximumHeight − 60, 60): as many whole rows as fit in it.
        f.panel->setAvailableSize({1440, 300});
        const int room = int(f.panel->railMaximumHeight() - 60);
        QCOMPARE(testsupport::named<QScrollArea>(rail, TopicRail::kRecentListName)->height(),
                 (room + 4) / 64 * 64 - 4);
        f.panel->setAvailableSize({1440, 100});
        QCOMPARE(testsupport::named<QScrollArea>(rail, TopicRail::kRecentListName)->height(), 60);
    }

    // Without Codex's background server every state is one Codex could not confirm: the rail's rows read
    // "状态未知" as before, the task rows their last known state, and a note under the rail says why and how to
    // start the server; it goes once the server confirms the states.
    void unconfirmedStatesSayWhy() {
        ViewFixture f("unconfirmed");
        IslandViewContext& context = f.make();
        f.panel->setAvailableSize({1440, 876});
        const QJsonObject stored{{"syncState", "stored"}, {"startedAt", m_t0}};
        QJsonObject finished = stored;
        finished.insert("lastState", "finished");
        QJsonObject working = stored;
        working.insert("lastState", "working");
        f.feed(snapshotWith(m_t0,
                            {taskJson(ids::A, "finished", finished), taskJson(ids::B, "working", working)}));
        TopicRail rail(context, false);
        auto* note = testsupport::named<QLabel>(rail, TopicRail::kUnconfirmedName);
        QVERIFY(shown(note));
        QCOMPARE(note->text(),
                 QStringLiteral("Codex 后台服务未运行，会话状态暂无法确认。在会话页点“在 Codex 中打开”，"
                                "或在“状态与更新”中点“打开 Codex”，即可启动。"));
        for (FollowedTopicRow* row : rail.rows())
            QCOMPARE(testsupport::named<ElidedLabel>(row, FollowedTopicRow::kStatusName)->fullText(),
                     QStringLiteral("状态未知"));
        QCOMPARE(TaskRow(context, *f.codex().task(ids::A)).status(),
                 QStringLiteral("上次已完成 · 状态待确认"));
        QCOMPARE(TaskRow(context, *f.codex().task(ids::B)).status(),
                 QStringLiteral("上次进行中 · 状态待确认"));
        const QString renders = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
        QDir().mkpath(renders);
        rail.show();
        QVERIFY(rail.grab().save(renders + QStringLiteral("/rail-unconfirmed.png")));

        // The server confirms the states: no note.
        f.feed(snapshotWith(m_t0 + 1, {taskJson(ids::A, "finished", {{"startedAt", m_t0}}),
                                       taskJson(ids::B, "working", {{"startedAt", m_t0}})}));
        QVERIFY(!shown(note));
        QCOMPARE(testsupport::named<ElidedLabel>(rail.row(ids::B), FollowedTopicRow::kStatusName)->fullText(),
                 QStringLiteral("正在处理"));
    }

    // A recent list that scrolls opens on its selected row, whole, and starts on a whole row: at first, and
    // back from "项目" by the mouse or the keyboard. Seven sessions: the selected one among the six latest
    // (six rows), or the oldest (added, seven rows); in rails of several heights.
    void recentListStartsOnAWholeRow_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("selected");
        for (int height : {520, 460, 400, 340})
            for (int selected : {0, 2, 4, 6})
                QTest::addRow("%d high, session %d of 7", height, selected) << height << selected;
    }
    void recentListStartsOnAWholeRow() {
        QFETCH(int, height);
        QFETCH(int, selected);
        ViewFixture f("whole-row");
        IslandViewContext& context = f.make();
        f.panel->setAvailableSize({1440, double(height)});
        QList<QJsonObject> threads;
        for (int i = 0; i < 7; ++i)
            threads << taskJson(ids::nth(i + 1), "finished",
                                {{"startedAt", m_t0 - i * 10}, {"eventAt", m_t0 - i * 10 + 5}});
        f.feed(snapshotWith(m_t0, threads));
        for (const CodexTask& task : f.codex().tasks())
            if (task.id == ids::nth(selected + 1))
                f.codex().followedTopics().followTask(task);
        MarluneIslandView body(context, MarluneIslandView::Variant::Body); // opens the selected topic
        MarluneIslandView view(context, MarluneIslandView::Variant::Rail);
        view.resize(205, height);
        f.panel->setExpanded(true);
        QCOMPARE(f.panel->replyTask()->id, ids::nth(selected + 1));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* rail = view.findChild<TopicRail*>();
        QCOMPARE(rail->rows().size(), selected < 6 ? 6 : 7);
        QScrollArea* list = testsupport::named<QScrollArea>(rail, TopicRail::kRecentListName);
        const auto check = [&](const char* when) {
            QCoreApplication::processEvents();
            const int value = list->verticalScrollBar()->value();
            QStringList tops;
            bool onARow = false;
            for (FollowedTopicRow* row : rail->rows()) {
                tops << QString::number(row->y());
                onARow = onARow || row->y() == value;
            }
            const QString state = QStringLiteral("%1: at %2 of %3, rows at %4")
                                      .arg(when)
                                      .arg(value)
                                      .arg(list->viewport()->height())
                                      .arg(tops.join(u','));
            QVERIFY2(onARow, qPrintable(state));
            const FollowedTopicRow* open = rail->row(f.panel->replyTask()->id);
            QVERIFY2(open->y() >= value && open->y() + open->height() <= value + list->viewport()->height(),
                     qPrintable(state));
        };
        check("first open");
        QTest::mouseClick(testsupport::named<RailSegment>(rail, TopicRail::kProjectsName), Qt::LeftButton);
        QTest::mouseClick(testsupport::named<RailSegment>(rail, TopicRail::kRecentName), Qt::LeftButton);
        check("back by the mouse");
        testsupport::named<RailSegment>(rail, TopicRail::kProjectsName)->setFocus();
        QTest::keyClick(testsupport::named<RailSegment>(rail, TopicRail::kProjectsName), Qt::Key_Space);
        testsupport::named<RailSegment>(rail, TopicRail::kRecentName)->setFocus();
        QTest::keyClick(testsupport::named<RailSegment>(rail, TopicRail::kRecentName), Qt::Key_Space);
        check("back by the keyboard");
    }

    void railModes() {
        ViewFixture f("rail-modes");
        IslandViewContext& context = f.make();
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "working", {{"startedAt", m_t0}}),
                                   taskJson(ids::B, "working", {{"startedAt", m_t0 - 1}})}));
        TopicRail rail(context, false);
        QCOMPARE(testsupport::named<QWidget>(rail, TopicRail::kSwitchName)->accessibleName(),
                 QStringLiteral("会话导航"));
        QCOMPARE(accessible(testsupport::named<RailSegment>(rail, TopicRail::kRecentName))
                     ->text(QAccessible::Value),
                 QStringLiteral("已选择"));
        // The first time, "项目" browses the sessions without a project.
        testsupport::named<RailSegment>(rail, TopicRail::kProjectsName)->click();
        QVERIFY(f.panel->projectRail() && f.panel->browsingTasks());
        QCOMPARE(f.panel->projectID(), QString());
        QCOMPARE(accessible(testsupport::named<RailSegment>(rail, TopicRail::kProjectsName))
                     ->text(QAccessible::Value),
                 QStringLiteral("已选择"));
        QVERIFY(testsupport::named<RailSegment>(rail, TopicRail::kProjectsName)->isChecked() &&
                !testsupport::named<RailSegment>(rail, TopicRail::kRecentName)->isChecked());
        QVERIFY(accessible(testsupport::named<RailSegment>(rail, TopicRail::kProjectsName))->state().checked);
        QVERIFY(!accessible(testsupport::named<RailSegment>(rail, TopicRail::kRecentName))->state().checked);
        // A click on the selected segment leaves it selected: the rail decides, the click only asks.
        testsupport::named<RailSegment>(rail, TopicRail::kProjectsName)->click();
        QVERIFY(testsupport::named<RailSegment>(rail, TopicRail::kProjectsName)->isChecked());
        QVERIFY(!shown(testsupport::named<QScrollArea>(rail, TopicRail::kRecentListName)));
        // "最近" while creating a session: the flag goes first, so the recent thread comes back.
        f.panel->beginChat();
        testsupport::named<RailSegment>(rail, TopicRail::kRecentName)->click();
        QVERIFY(!f.panel->creatingChat() && !f.panel->browsingTasks());
        QCOMPARE(f.panel->replyTask()->id, ids::A);
        // Segments are refused while dictating.
        f.voice.setPhase(VoicePhase::Preparing);
        QVERIFY(!testsupport::named<RailSegment>(rail, TopicRail::kProjectsName)->isEnabled());
        f.voice.setPhase(VoicePhase::Idle);
    }

    // restoreTopic does nothing while a session is being created, browsing or dictating.
    void restoreTopic() {
        ViewFixture f("restore");
        IslandViewContext& context = f.make();
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "working", {{"startedAt", m_t0 - 1}}),
                                   taskJson(ids::B, "working", {{"startedAt", m_t0}})}));
        f.panel->beginChat();
        context.restoreTopic();
        QVERIFY(!f.panel->replyTask());
        f.panel->setCreatingChat(false);
        f.voice.setPhase(VoicePhase::Recording);
        context.restoreTopic();
        QVERIFY(!f.panel->replyTask());
        f.voice.setPhase(VoicePhase::Result);
        context.restoreTopic();
        QCOMPARE(f.panel->replyTask()->id, *f.codex().followedTopics().topics().selectedID);
        // Another selected topic; then one that is not among the recent threads gives the first recent one.
        const QString other = *f.codex().followedTopics().topics().selectedID == ids::A ? ids::B : ids::A;
        for (const CodexTask& task : f.codex().tasks())
            if (task.id == other)
                f.codex().followedTopics().followTask(task);
        context.restoreTopic();
        QCOMPARE(f.panel->replyTask()->id, other);
    }

    // An open page stays until the user leaves it. The island opened on the latest session (none followed yet,
    // so none selected); a turn that starts on another session makes that one followed and selected, and the
    // open page stays all the same. Closed, the panel opens again on the selected one.
    void openPageStaysWhileAnotherSessionStarts() {
        ViewFixture f("open-page");
        IslandViewContext& context = f.make();
        MarluneIslandView body(context, MarluneIslandView::Variant::Body);
        const QJsonObject finished =
            taskJson(ids::A, "finished", {{"startedAt", m_t0 - 600}, {"eventAt", m_t0 - 500}});
        f.feed(snapshotWith(m_t0, {finished}));
        f.panel->setExpanded(true);
        QCOMPARE(f.panel->replyTask()->id, ids::A);
        QVERIFY(!f.codex().followedTopics().topics().selectedID);

        m_clock->setNow(m_t0 + 3);
        f.feed(snapshotWith(m_t0 + 3, {finished, taskJson(ids::B, "working", {{"startedAt", m_t0 + 2}})}));
        QCOMPARE(f.codex().followedTopics().topics().selectedID, std::optional<QString>(ids::B));
        QCOMPARE(f.panel->replyTask()->id, ids::A);
        // Its own turn starting refreshes the open page's record, on the same task.
        f.feed(snapshotWith(m_t0 + 4, {taskJson(ids::A, "working", {{"startedAt", m_t0 - 600}}),
                                       taskJson(ids::B, "working", {{"startedAt", m_t0 + 2}})}));
        QCOMPARE(f.panel->replyTask()->id, ids::A);
        QCOMPARE(f.panel->replyTask()->state.word(), QStringLiteral("working"));

        f.panel->setExpanded(false);
        f.panel->setExpanded(true);
        QCOMPARE(f.panel->replyTask()->id, ids::B);
    }

    // The body's instance restores the topic when the panel opens and tells the updater.
    void bodyHooks() {
        ViewFixture f("hooks");
        IslandViewContext& context = f.make();
        MarluneIslandView body(context, MarluneIslandView::Variant::Body);
        MarluneIslandView header(context, MarluneIslandView::Variant::Header);
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "working", {{"startedAt", m_t0}})}));
        QCOMPARE(f.panel->replyTask()->id, ids::A); // the recent threads changed
        f.panel->setReplyTask(std::nullopt);
        f.panel->setExpanded(true);
        QCOMPARE(f.updates.opened, 1);
        QCOMPARE(f.panel->replyTask()->id, ids::A);
        f.panel->setExpanded(false);
        f.panel->setExpanded(true);
        QCOMPARE(f.updates.opened, 2);
    }

    void followedTopicRow() {
        ViewFixture f("topic-row");
        IslandViewContext& context = f.make();
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "finished", {{"name", "Old name"}})}));
        FollowedTopicRow::Inputs in;
        in.task = f.codex().tasks().first();
        in.state = TaskStatus::State::Finished;
        in.selected = true;
        int selected = 0;
        in.select = [&selected] { ++selected; };
        in.close = [] {};
        FollowedTopicRow row(context, in);
        QCOMPARE(testsupport::named<ElidedLabel>(row, FollowedTopicRow::kStatusName)->fullText(),
                 QStringLiteral("已完成"));
        QCOMPARE(testsupport::named<SymbolView>(row, FollowedTopicRow::kIconName)->symbol(),
                 QStringLiteral("checkmark-circle"));
        QCOMPARE(testsupport::named<AccessibleButton>(row, FollowedTopicRow::kMainName)->accessibleName(),
                 QStringLiteral("切换话题：Old name"));
        QCOMPARE(accessible(testsupport::named<AccessibleButton>(row, FollowedTopicRow::kMainName))
                     ->text(QAccessible::Value),
                 QStringLiteral("已选中，已完成"));
        QVERIFY(!shown(testsupport::named<AccessibleButton>(row, FollowedTopicRow::kCloseName)));
        QCOMPARE(row.menuTexts(), QStringList{QStringLiteral("修改话题名称")});
        QVERIFY(row.background().alpha() > 0);
        testsupport::named<AccessibleButton>(row, FollowedTopicRow::kMainName)->click();
        QCOMPARE(selected, 1);
        QVERIFY(accessible(testsupport::named<AccessibleButton>(row, FollowedTopicRow::kMainName))
                    ->actionInterface()
                    ->actionNames()
                    .contains(QStringLiteral("修改话题名称")));

        // Rename: the popover's editor saves through the bridge; the new name shows until Codex's changes.
        accessible(testsupport::named<AccessibleButton>(row, FollowedTopicRow::kMainName))
            ->actionInterface()
            ->doAction(QStringLiteral("修改话题名称"));
        QVERIFY(row.findChild<QWidget*>(QStringLiteral("rename-popover")));
        auto* editor =
            row.findChild<QWidget*>(QStringLiteral("rename-popover"))->findChild<TaskNameEditor*>();
        QCOMPARE(editor->nameField()->text(), QStringLiteral("Old name"));
        editor->nameField()->setText(QStringLiteral("  New name  "));
        QSignalSpy refreshed(&f.codex(), &CodexObserver::refreshingChanged);
        editor->save();
        QTRY_COMPARE(testsupport::named<ClampedText>(row, FollowedTopicRow::kNameName)->text(),
                     QStringLiteral("New name"));
        QTRY_VERIFY(!row.findChild<QWidget*>(QStringLiteral("rename-popover")));
        QCOMPARE(testsupport::named<AccessibleButton>(row, FollowedTopicRow::kMainName)->accessibleName(),
                 QStringLiteral("切换话题：New name"));
        const QJsonObject sent =
            QJsonDocument::fromJson(bridgefixture::runs().last().value("stdin").toString().toUtf8()).object();
        QCOMPARE(sent.value("name").toString(), QStringLiteral("New name"));
        // The same name again from a snapshot keeps it; Codex's own new name wins.
        in.task.name = QStringLiteral("Codex name");
        row.setInputs(in);
        QCOMPARE(testsupport::named<ClampedText>(row, FollowedTopicRow::kNameName)->text(),
                 QStringLiteral("Codex name"));
    }

    // An owner that hands the row new inputs from inside the row's own action (as the rail does when the
    // click re-renders it): the running action and what it captured outlive the change.
    void inputsReplacedWhileTheirActionRuns() {
        ViewFixture f("topic-row-replaced");
        IslandViewContext& context = f.make();
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "finished"), taskJson(ids::B, "working")}));
        const QList<CodexTask> tasks = f.codex().tasks();
        FollowedTopicRow* row = nullptr;
        QStringList seen;
        const auto inputsFor = [&](const CodexTask& task, auto& self) -> FollowedTopicRow::Inputs {
            FollowedTopicRow::Inputs in;
            in.task = task;
            in.state = TaskStatus::of(task.state.parsed());
            in.select = [&, task, other = tasks.at(task.id == ids::A ? 1 : 0)] {
                row->setInputs(self(other, self));
                seen << task.id; // the capture, read after the row dropped the action
            };
            in.close = [&, task] {
                row->setInputs(self(task, self));
                seen << task.name;
            };
            in.showsClose = true;
            return in;
        };
        FollowedTopicRow shown(context, inputsFor(tasks.at(0), inputsFor));
        row = &shown;
        testsupport::named<AccessibleButton>(row, FollowedTopicRow::kMainName)->click();
        testsupport::named<AccessibleButton>(row, FollowedTopicRow::kMainName)->click();
        QCOMPARE(seen, (QStringList{tasks.at(0).id, tasks.at(1).id}));
        QCOMPARE(row->inputs().task.id, tasks.at(0).id);
        testsupport::named<AccessibleButton>(row, FollowedTopicRow::kCloseName)->click();
        accessible(testsupport::named<AccessibleButton>(row, FollowedTopicRow::kMainName))
            ->actionInterface()
            ->doAction(QStringLiteral("本轮不再跟进"));
        QCOMPARE(seen.mid(2), (QStringList{tasks.at(0).name, tasks.at(0).name}));
    }

    // Each recent row of the rail, clicked in turn, opens exactly its task, though the click re-renders
    // the rail under it.
    void railRowsOpenTheirTask() {
        ViewFixture f("rail-clicks");
        IslandViewContext& context = f.make();
        f.panel->setAvailableSize({1440, 876});
        QList<QJsonObject> threads;
        for (int i = 0; i < 5; ++i)
            threads << taskJson(ids::nth(i), i % 2 ? "finished" : "working", {{"startedAt", m_t0 - i}});
        f.feed(snapshotWith(m_t0, threads));
        TopicRail rail(context, false);
        QCOMPARE(rail.rows().size(), 5);
        for (int round = 0; round < 4; ++round) {
            for (int i = 0; i < 5; ++i) {
                const QString id = ids::nth((round % 2 ? 4 - i : i));
                FollowedTopicRow* row = rail.row(id);
                QVERIFY(row);
                testsupport::named<AccessibleButton>(row, FollowedTopicRow::kMainName)->click();
                QCOMPARE(f.panel->replyTask()->id, id);
                QCOMPARE(context.lastOpened(), std::optional<QString>(id));
                QCOMPARE(f.codex().followedTopics().topics().selectedID, std::optional<QString>(id));
                QVERIFY(rail.row(id)->inputs().selected);
            }
        }
    }

    // Save stays off for what the rename call would refuse.
    void nameEditorRefuses_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("120 scalars") << QString(120, 'a') << true;
        QTest::newRow("121 scalars") << QString(121, 'a') << false;
        QTest::newRow("120 scalars outside the BMP")
            << QString::fromUcs4(std::u32string(120, U'😀').c_str()) << true;
        QTest::newRow("121 scalars outside the BMP")
            << QString::fromUcs4(std::u32string(121, U'😀').c_str()) << false;
        QTest::newRow("a zero-width joiner") << QStringLiteral("a\u200Db") << false;
        QTest::newRow("a tab inside") << QStringLiteral("a\tb") << false;
        QTest::newRow("only spaces") << QStringLiteral("    ") << false;
        QTest::newRow("padded with spaces") << QStringLiteral("  fine  ") << true;
    }
    void nameEditorRefuses() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        ViewFixture f("editor");
        f.make();
        bool saved = false;
        TaskNameEditor editor(
            f.codex(), taskOf(taskJson(ids::A, "finished")), name, [&saved](const QString&) { saved = true; },
            [] {});
        QCOMPARE(TaskNameEditor::valid(name), valid);
        QCOMPARE(editor.saveButton()->isEnabled(), valid);
        bridgefixture::setScenario({{"--rename", QJsonObject{{"echoStdin", true}}}});
        // Return does nothing for a refused name.
        QTest::keyClick(editor.nameField(), Qt::Key_Return);
        if (!valid) {
            QTest::qWait(0);
            QVERIFY(!editor.saving() && !saved);
            QVERIFY(bridgefixture::runs().isEmpty());
            return;
        }
        QVERIFY(editor.saving());
        QCOMPARE(editor.saveButton()->text(), QStringLiteral("保存中…"));
        QVERIFY(!editor.saveButton()->isEnabled());
        QTRY_VERIFY(saved);
        QCOMPARE(bridgefixture::runs().size(), 1);
    }

    void nameEditorFailure() {
        ViewFixture f("editor-failure");
        f.make();
        bridgefixture::setScenario({{"--rename", QJsonObject{{"exit", 1}}}});
        TaskNameEditor editor(f.codex(), taskOf(taskJson(ids::A, "finished")), QStringLiteral("Kept"), {},
                              {});
        editor.save();
        editor.save(); // one rename at a time
        QTRY_VERIFY(!editor.saving());
        QCOMPARE(editor.error(), std::optional<QString>(
                                     QStringLiteral("改名尚未确认，请刷新核对后重试。输入的名称已保留。")));
        QCOMPARE(editor.nameField()->text(), QStringLiteral("Kept"));
        QCOMPARE(bridgefixture::runs().size(), 1);
        bridgefixture::setScenario({{"--rename", QJsonObject{{"echoStdin", true}}}});
    }

    // Switching away from a task while an input method still composes keeps the composition in its draft.
    void commitReplyEditor() {
        ViewFixture f("commit");
        IslandViewContext& context = f.make();
        QTextEdit editor;
        editor.setProperty("replyThreadID", ids::A);
        editor.setPlainText(QStringLiteral("请看"));
        editor.moveCursor(QTextCursor::End);
        editor.show();
        editor.activateWindow();
        editor.setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        QInputMethodEvent compose(QStringLiteral("日志"), {});
        QCoreApplication::sendEvent(&editor, &compose);
        QCOMPARE(editor.toPlainText(), QStringLiteral("请看"));
        context.commitReplyEditor();
        QCOMPARE(editor.toPlainText(), QStringLiteral("请看日志"));
        QCOMPARE(f.drafts->draft(ids::A).text, QStringLiteral("请看日志"));

        // Any other editor only commits.
        QTextEdit other;
        other.show();
        other.activateWindow();
        other.setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QInputMethodEvent more(QStringLiteral("文本"), {});
        QCoreApplication::sendEvent(&other, &more);
        context.commitReplyEditor();
        QCOMPARE(other.toPlainText(), QStringLiteral("文本"));
        QCOMPARE(f.drafts->entries().size(), 1);
    }
};

QTEST_MAIN(TestIslandRows)
#include "test_island_rows.moc"
