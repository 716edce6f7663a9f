// One task, one state: the completion notice, the rail row, the capsule and the open task page's header read a
// task alike at every moment, whichever of the observer's poll and the page's own read learned it first; and a
// failed turn reads as a failure on the rail, in the lists and in the page, with Codex's reason in the user's
// words. On the
// offscreen platform over a real observer, panel state, draft store and task page; the page's reads are the
// test's.

#include "ViewFixture.h"

#include "../reply/ReaderFixture.h"
#include "content/ResultPreview.h"
#include "fakes/FakeLoopTimer.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/FakeScreenModel.h"
#include "fakes/FakeWindowFocus.h"
#include "fakes/FakeWindowShape.h"
#include "fakes/FakeWindowTraits.h"
#include "fakes/IdleReplyVoice.h"
#include "fakes/NamedControl.h"
#include "fakes/TestPaths.h"
#include "island/CompletionNoticeView.h"
#include "island/FollowedTopicRow.h"
#include "island/IslandHeaders.h"
#include "island/IslandRows.h"
#include "island/TaskRow.h"
#include "island/TaskRows.h"
#include "island/TopicRail.h"
#include "reply/TaskComposerRow.h"
#include "reply/TaskHeaderRow.h"
#include "reply/TaskHeaderWidgets.h"
#include "reply/TaskReadingArea.h"
#include "reply/TaskReplyReader.h"
#include "reply/TaskReplyView.h"
#include "reply/TaskStatus.h"
#include "ui/AccessibleButton.h"
#include "ui/ClampedText.h"
#include "ui/FittedLabel.h"
#include "ui/MarluneAppearance.h"
#include "ui/OctopusView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>

namespace {

// The header's name and finished-state words, in the form it shows.
ClampedText* headerTitle(const TaskHeaderRow& row) {
    return testsupport::named<ClampedText>(row, row.inputs().showsTopicHeader ? "task-header-back-title"
                                                                              : "task-header-title");
}
QLabel* headerStatus(const TaskHeaderRow& row) {
    return testsupport::named<QLabel>(row, row.inputs().showsTopicHeader ? "task-header-back-finished"
                                                                         : "task-header-finished");
}

const QString kTurn = QStringLiteral("019a0000-0000-7000-8000-0000000000f1");

// The task page of thread A over the island's fixture: the real view, its reader on the thread's records the test
// sets (answered by the fake bridge), its waits fakes that never end by themselves.
struct PageRig {
    ViewFixture& island;
    readerfixture::ThreadReads reads{ids::A};
    std::shared_ptr<TaskReplyReader> reader = std::make_shared<TaskReplyReader>(reads.reads());
    IdleReplyVoice voice;
    FakeWindowTraits traits;
    FakeWindowShape shape;
    FakeWindowFocus focus;
    FakeScreenModel screens{{{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875), QStringLiteral("d1")}}};
    ResultPreview preview{traits, shape, focus, screens};
    FakePasteBoard pasteBoard;
    FakeLoopTimer* tick = nullptr;
    std::unique_ptr<TaskReplyView> view;

    explicit PageRig(ViewFixture& fixture) : island(fixture) {}
    // Shows the page of the observer's record of A and waits for its first reads; opened from the project
    // list, the island gives it the back button form of its header.
    TaskReplyView& show(bool fromProjectList = false) {
        TaskPageArguments arguments;
        arguments.task = *island.codex().task(ids::A);
        arguments.showsTopicHeader = fromProjectList;
        TaskReplyViewTimers timers{{std::make_unique<FakeLoopTimer>(), std::make_unique<FakeLoopTimer>()},
                                   std::make_unique<FakeLoopTimer>(),
                                   std::make_unique<FakeLoopTimer>()};
        tick = static_cast<FakeLoopTimer*>(timers.page.tick.get());
        view = std::make_unique<TaskReplyView>(arguments, reader, voice,
                                               TaskReplyView::Services{*island.drafts, island.codex(),
                                                                       island.defaults(), preview, pasteBoard,
                                                                       bridgefixture::bridge()},
                                               std::move(timers));
        view->resize(420, 520);
        view->show();
        // The first reads end by arming the tick; the bound is for a hang (the reads run bridge processes).
        [&] { QTRY_VERIFY_WITH_TIMEOUT(tick->isActive(), 60000); }();
        return *view;
    }
    TaskHeaderRow* header() const { return testsupport::named<TaskHeaderRow>(*view, "task-header-row"); }
    // The state under the name, in the form the header shows.
    TaskStatusIcon* titleStatus() const {
        return testsupport::named<TaskStatusIcon>(
            *header(), view->arguments().showsTopicHeader ? "task-header-back-status" : "task-header-status");
    }
    // The words under the name: the finished state's, else the status icon's.
    QString stateWords() const {
        return !headerStatus(*header())->isHidden() ? headerStatus(*header())->text() : titleStatus()->word();
    }
};

FollowedTopicRow* railRow(const TopicRail& rail, const QString& id) {
    for (FollowedTopicRow* row : rail.findChildren<FollowedTopicRow*>())
        if (row->inputs().task.id == id)
            return row;
    return nullptr;
}

} // namespace

class TestIslandTaskState : public ObserverTestCase {
    Q_OBJECT
private slots:
    void initTestCase() {
        ObserverTestCase::initTestCase();
        QVERIFY(QDir().mkpath(testpaths::screenshotDir()));
    }

    // A reply to the open task ends its turn: the observer's poll says so first. No notice pops (the page
    // shows the result), and the page's header says the task finished with the rail, before the page's own
    // read; that read starts at once instead of at the page's next tick.
    void headerFollowsTheObservedEnd() {
        ViewFixture f("observed-end");
        IslandViewContext& context = f.make();
        f.feed(snapshotWith(
            m_t0,
            {taskJson(ids::A, "working", {{"turnId", kTurn}, {"lastState", "working"}, {"eventAt", m_t0}})}));
        PageRig page(f);
        page.reads.setDetail(readerfixture::detail(ids::A, kTurn, {{"latestTurnStatus", "inProgress"}}));
        page.reads.setProgress(readerfixture::progress(ids::A, kTurn, "working", {{"lastState", "working"}}));
        TaskReplyView& view = page.show();
        TopicRail rail(context, false);
        QCOMPARE(view.displayState(), TaskStatus::State::Working);
        QCOMPARE(page.titleStatus()->word(), QStringLiteral("正在处理"));

        // The page's read, when it comes, finds the turn finished as well; it is held until the test lets it.
        page.reads.holdProgress(true);
        const int readsBefore = page.reads.progressRuns();
        page.reads.setProgress(readerfixture::progress(
            ids::A, kTurn, "finished",
            {{"lastState", "finished"}, {"answer", readerfixture::answer("m1", kTurn, "改好了")}}));
        page.reads.setDetail(
            readerfixture::detail(ids::A, kTurn, {{"answer", readerfixture::answer("m1", kTurn, "改好了")}}));
        m_clock->advance(5);
        f.feed(snapshotWith(
            m_t0 + 5, {taskJson(ids::A, "finished",
                                {{"turnId", kTurn}, {"lastState", "finished"}, {"eventAt", m_t0 + 5}})}));
        // At once, the page's read still under way: the rail and the header agree, and nothing is announced.
        QVERIFY(f.codex().completions().readyCompletions().isEmpty());
        QVERIFY(f.codex().completions().pendingCompletions().isEmpty());
        QCOMPARE(view.displayState(), TaskStatus::State::Finished);
        QVERIFY(!headerStatus(*testsupport::named<TaskHeaderRow>(view, "task-header-row"))->isHidden());
        QCOMPARE(headerStatus(*testsupport::named<TaskHeaderRow>(view, "task-header-row"))->text(),
                 QStringLiteral("有新结果"));
        QVERIFY(page.titleStatus()->isHidden());
        QCOMPARE(
            testsupport::named<ElidedLabel>(railRow(rail, ids::A), FollowedTopicRow::kStatusName)->fullText(),
            QStringLiteral("有新结果"));
        // The page's own read started without its tick; when it ends, the answer shows and is seen.
        QTRY_COMPARE(page.reads.progressRuns(), readsBefore + 1);
        QVERIFY(!page.tick->isActive());
        page.reads.holdProgress(false);
        QTRY_COMPARE(page.reader->progress()->state.word(), QStringLiteral("finished"));
        QVERIFY(page.reader->currentAnswer());
        QCOMPARE(view.displayState(), TaskStatus::State::Finished);
        QTRY_VERIFY(f.codex().completions().readyCompletions().isEmpty());
        QCOMPARE(headerStatus(*testsupport::named<TaskHeaderRow>(view, "task-header-row"))->text(),
                 QStringLiteral("已完成"));
    }

    // Without Codex's background server no state is confirmed: the poll's records carry a sync state, and so
    // does the page's own read of Codex's files. The page's header then names the state the rail names, never
    // the "finished" its read found; the project list's row says what was last known. Once the server confirms
    // the state, the page and the rail say it together, before the page reads again.
    void pageAndRailAgreeWhileStatesAreUnconfirmed() {
        ViewFixture f("unconfirmed");
        IslandViewContext& context = f.make();
        const QJsonObject stored{{"turnId", kTurn},
                                 {"lastState", "finished"},
                                 {"eventAt", m_t0},
                                 {"syncState", "stored"},
                                 {"name", "整理发布说明"}};
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "finished", stored)}));
        TopicRail rail(context, false);
        QCOMPARE(
            testsupport::named<ElidedLabel>(railRow(rail, ids::A), FollowedTopicRow::kStatusName)->fullText(),
            QStringLiteral("状态未知"));
        TaskRow row(context, *f.codex().task(ids::A));
        QCOMPARE(row.status(), QStringLiteral("上次已完成 · 状态待确认"));

        PageRig page(f);
        const QJsonObject answer = readerfixture::answer("m1", kTurn, "改好了");
        page.reads.setDetail(readerfixture::detail(ids::A, kTurn, {{"answer", answer}}));
        page.reads.setProgress(readerfixture::progress(
            ids::A, kTurn, "finished",
            {{"lastState", "finished"}, {"syncState", "stored"}, {"answer", answer}}));
        TaskReplyView& view = page.show();
        QCOMPARE(view.displayState(), TaskStatus::State::Unknown);
        QCOMPARE(page.stateWords(), QStringLiteral("状态未知"));
        QCOMPARE(page.titleStatus()->symbol(), QStringLiteral("questionmark-circle"));
        QCOMPARE(
            testsupport::named<ElidedLabel>(railRow(rail, ids::A), FollowedTopicRow::kStatusName)->fullText(),
            page.stateWords());
        // What the page read still shows.
        QVERIFY(page.reader->currentAnswer());
        view.resize(420, 520);
        QVERIFY(view.grab().save(testpaths::screenshotDir(QStringLiteral("/task-page-unconfirmed.png"))));

        // The server comes up: the poll's word is confirmed, and the page follows it at once.
        m_clock->advance(5);
        QJsonObject confirmed = stored;
        confirmed.remove("syncState");
        f.feed(snapshotWith(m_t0 + 5, {taskJson(ids::A, "finished", confirmed)}));
        QCOMPARE(view.displayState(), TaskStatus::State::Finished);
        QCOMPARE(page.stateWords(),
                 testsupport::named<ElidedLabel>(railRow(rail, ids::A), FollowedTopicRow::kStatusName)
                     ->fullText());
    }

    // A page opened from the project list (the back button form of the header) shows its state under its name
    // as the page opened from the recent list does, in every state.
    void aPageFromTheProjectListShowsItsState_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("words");
        QTest::newRow("finished") << "finished"
                                  << "已完成";
        QTest::newRow("working") << "working"
                                 << "正在处理";
    }
    void aPageFromTheProjectListShowsItsState() {
        QFETCH(QString, state);
        QFETCH(QString, words);
        QString shown[2];
        for (const bool fromProjectList : {false, true}) {
            ViewFixture f(fromProjectList ? "from-projects" : "from-recent");
            f.make();
            f.feed(snapshotWith(m_t0, {taskJson(ids::A, state,
                                                {{"turnId", kTurn},
                                                 {"lastState", state},
                                                 {"eventAt", m_t0},
                                                 {"name", "整理发布说明"}})}));
            PageRig page(f);
            const QJsonObject answer = readerfixture::answer("m1", kTurn, "改好了");
            page.reads.setDetail(readerfixture::detail(ids::A, kTurn, {{"answer", answer}}));
            QJsonObject extra{{"lastState", state}};
            if (state == QLatin1String("finished"))
                extra.insert("answer", answer);
            page.reads.setProgress(readerfixture::progress(ids::A, kTurn, state, extra));
            TaskReplyView& view = page.show(fromProjectList);
            QTRY_COMPARE(page.stateWords(), words);
            shown[fromProjectList] = page.stateWords();
            // Under the name, not beside it.
            const QWidget* under = !headerStatus(*page.header())->isHidden()
                                       ? static_cast<QWidget*>(headerStatus(*page.header()))
                                       : page.titleStatus();
            QVERIFY(under->isVisible());
            QVERIFY(under->mapTo(&view, QPoint(0, 0)).y() >=
                    headerTitle(*page.header())
                        ->mapTo(&view, QPoint(0, headerTitle(*page.header())->height()))
                        .y());
            if (fromProjectList) {
                QTRY_VERIFY(page.reader->currentTurnID() == kTurn);
                QVERIFY(view.grab().save(
                    testpaths::screenshotDir(QStringLiteral("/task-page-from-projects-%1.png").arg(state))));
            }
        }
        QCOMPARE(shown[1], shown[0]);
    }

    // The renders of the two pages above, beside the rail, in both languages and schemes.
    void renders_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("dark");
        for (const char* language : {"zh-Hans", "en"})
            for (const bool dark : {false, true})
                QTest::addRow("%s %s", language, dark ? "dark" : "light")
                    << QString::fromLatin1(language) << dark;
    }
    void renders() {
        QFETCH(QString, language);
        QFETCH(bool, dark);
        L10n::applyPreference(language);
        QApplication::setPalette(dark ? MarluneAppearance::darkPalette() : MarluneAppearance::lightPalette());
        const auto restore = qScopeGuard([] {
            L10n::applyPreference(QStringLiteral("zh-Hans"));
            QApplication::setPalette(MarluneAppearance::lightPalette());
        });
        const QString tag = language + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
        for (const bool unconfirmed : {true, false}) {
            ViewFixture f(unconfirmed ? "render-unconfirmed" : "render-projects");
            IslandViewContext& context = f.make();
            QJsonObject fields{
                {"turnId", kTurn},
                {"lastState", "finished"},
                {"eventAt", m_t0},
                {"name", language == QLatin1String("en") ? "Tidy the release notes" : "整理发布说明"}};
            if (unconfirmed)
                fields.insert("syncState", "stored");
            f.feed(snapshotWith(m_t0, {taskJson(ids::A, "finished", fields)}));
            TopicRail rail(context, false);
            PageRig page(f);
            const QJsonObject answer = readerfixture::answer("m1", kTurn, "改好了");
            page.reads.setDetail(readerfixture::detail(ids::A, kTurn, {{"answer", answer}}));
            QJsonObject extra{{"lastState", "finished"}, {"answer", answer}};
            if (unconfirmed)
                extra.insert("syncState", "stored");
            page.reads.setProgress(readerfixture::progress(ids::A, kTurn, "finished", extra));
            TaskReplyView& view = page.show(!unconfirmed);
            QTRY_VERIFY_WITH_TIMEOUT(!page.stateWords().isEmpty(), 60000);
            QTRY_COMPARE_WITH_TIMEOUT(
                page.stateWords(),
                testsupport::named<ElidedLabel>(railRow(rail, ids::A), FollowedTopicRow::kStatusName)
                    ->fullText(),
                60000);
            QWidget both;
            both.setAutoFillBackground(true);
            auto* row = new QHBoxLayout(&both);
            row->addWidget(&rail, 0, Qt::AlignTop);
            view.setParent(&both);
            row->addWidget(&view, 1);
            both.resize(700, 360);
            both.show();
            QVERIFY(QTest::qWaitForWindowExposed(&both));
            QVERIFY(both.grab().save(testpaths::screenshotDir(
                QStringLiteral("/task-page-%1-%2.png")
                    .arg(unconfirmed ? "unconfirmed-beside-rail" : "from-projects", tag))));
            rail.setParent(nullptr);
            view.setParent(nullptr);
        }
    }

    // The page's read is older than the observer's only for an ended turn: a newer turn the page reads, or an
    // open question on the finished turn, is not overruled.
    void observedEndOverrulesOnlyARunningReadOfItsTurn_data() {
        QTest::addColumn<QString>("progressTurn");
        QTest::addColumn<QString>("progressState");
        QTest::addColumn<QString>("lastState");
        QTest::addColumn<bool>("questions");
        QTest::addColumn<QString>("observed");
        QTest::addColumn<TaskStatus::State>("shown");
        const QString other = QStringLiteral("019a0000-0000-7000-8000-0000000000f2");
        using S = TaskStatus::State;
        QTest::newRow("working, observed finished") << kTurn << "working"
                                                    << "working" << false << "finished" << S::Finished;
        QTest::newRow("retrying, observed interrupted")
            << kTurn << "retrying"
            << "working" << false << "interrupted" << S::Interrupted;
        QTest::newRow("a running turn's question, observed finished")
            << kTurn << "waiting"
            << "working" << true << "finished" << S::Finished;
        QTest::newRow("the finished turn's open question") << kTurn << "waiting"
                                                           << "finished" << true << "finished" << S::Waiting;
        QTest::newRow("a newer turn the observer has not seen")
            << other << "working"
            << "working" << false << "finished" << S::Working;
        QTest::newRow("observed running") << kTurn << "working"
                                          << "working" << false << "working" << S::Working;
    }
    void observedEndOverrulesOnlyARunningReadOfItsTurn() {
        QFETCH(QString, progressTurn);
        QFETCH(QString, progressState);
        QFETCH(QString, lastState);
        QFETCH(bool, questions);
        QFETCH(QString, observed);
        QFETCH(TaskStatus::State, shown);
        QJsonObject extra{{"lastState", lastState}};
        if (questions)
            extra.insert("questions", QJsonArray{QJsonObject{
                                          {"id", "q1"}, {"text", "继续吗？"}, {"options", QJsonArray{}}}});
        readerfixture::ThreadReads reads(ids::A);
        reads.setProgress(readerfixture::progress(ids::A, progressTurn, progressState, extra));
        TaskReplyReader reader(reads.reads());
        QCoro::waitFor(reader.refreshProgress(ids::A));
        const CodexTask task = taskOf(taskJson(ids::A, observed, {{"turnId", kTurn}}));
        QCOMPARE(TaskReplyView::displayState(reader, &task, TaskStatus::of(task.state.parsed())), shown);
    }

    // Codex asked a question in a turn that then finished: the poll says "finished", the page's read that the
    // task waits on the user. From the page's read on, the rail row, the capsule and the notices read it as
    // waiting too, never as a new result; an answered question lets the result show again.
    void aTaskWaitingOnTheUserReadsAsWaiting() {
        ViewFixture f("waiting");
        IslandViewContext& context = f.make();
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "working", {{"turnId", kTurn}, {"eventAt", m_t0}})}));
        m_clock->advance(5);
        f.feed(snapshotWith(
            m_t0 + 5, {taskJson(ids::A, "finished",
                                {{"turnId", kTurn}, {"lastState", "finished"}, {"eventAt", m_t0 + 5}})}));
        TopicRail rail(context, false);
        IslandCapsule capsule(context, false);
        TaskRow row(context, *f.codex().task(ids::A));
        QCOMPARE(
            testsupport::named<ElidedLabel>(railRow(rail, ids::A), FollowedTopicRow::kStatusName)->fullText(),
            QStringLiteral("有新结果"));
        QCOMPARE(testsupport::named<FittedLabel>(capsule, IslandCapsule::kCountName)->text(),
                 QStringLiteral("1 个完成提醒"));
        QCOMPARE(f.codex().completions().readyCompletions().size(), 1);

        // The task is opened with the record of that moment.
        f.panel->setReplyTask(*f.codex().task(ids::A));
        QCOMPARE(testsupport::named<OctopusView>(capsule, IslandCapsule::kMascotName)->mood(),
                 OctopusMood::Finished);
        PageRig page(f);
        page.reads.setDetail(readerfixture::detail(ids::A, kTurn));
        page.reads.setProgress(readerfixture::progress(
            ids::A, kTurn, "waiting",
            {{"lastState", "finished"},
             {"questions",
              QJsonArray{
                  QJsonObject{{"id", "q1"}, {"text", "要继续吗？"}, {"options", QJsonArray{"是", "否"}}}}}}));
        TaskReplyView& view = page.show();
        QCOMPARE(view.displayState(), TaskStatus::State::Waiting);
        QCOMPARE(page.titleStatus()->word(), QStringLiteral("待回应"));
        FollowedTopicRow* topic = railRow(rail, ids::A);
        QCOMPARE(testsupport::named<ElidedLabel>(topic, FollowedTopicRow::kStatusName)->fullText(),
                 QStringLiteral("待回应"));
        QVERIFY(!topic->inputs().unread);
        QCOMPARE(testsupport::named<FittedLabel>(capsule, IslandCapsule::kCountName)->text(),
                 QStringLiteral("1 个任务待回应"));
        QVERIFY(testsupport::named<QWidget>(capsule, IslandCapsule::kUnreadDotName)->isHidden());
        QCOMPARE(testsupport::named<OctopusView>(capsule, IslandCapsule::kMascotName)->mood(),
                 OctopusMood::Waiting);
        QVERIFY(f.codex().completions().readyCompletions().isEmpty());
        QVERIFY(!f.codex().completions().completionReminder(*f.codex().task(ids::A)));
        QCOMPARE(TaskRows::status(f.codex().listText(*f.codex().task(ids::A))), QStringLiteral("等待你回应"));
        // A task row gets the observer's record anew, as its list hands it.
        row.setTask(*f.codex().task(ids::A));
        QVERIFY(row.findChild<QWidget*>(QStringLiteral("task-row-reminder"))->isHidden());

        // Answered elsewhere, the turn's result is all there is: the page reads it, and the rest follow.
        page.reads.setProgress(
            readerfixture::progress(ids::A, kTurn, "finished", {{"lastState", "finished"}}));
        QCoro::waitFor(page.reader->refreshProgress(ids::A));
        QCOMPARE(
            testsupport::named<ElidedLabel>(railRow(rail, ids::A), FollowedTopicRow::kStatusName)->fullText(),
            QStringLiteral("有新结果"));
        QCOMPARE(testsupport::named<FittedLabel>(capsule, IslandCapsule::kCountName)->text(),
                 QStringLiteral("1 个完成提醒"));
    }

    // A turn that failed reads as a failure: the rail row and the header say so, the line under the header says
    // why in the user's words with Codex's text after it, and no empty card sits under it. The rail learns it
    // from the page's read (the poll words a failed turn as an interrupted one).
    void aFailedTurnIsNamedAsOne() {
        ViewFixture f("failed");
        IslandViewContext& context = f.make();
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "interrupted",
                                            {{"turnId", kTurn},
                                             {"lastState", "interrupted"},
                                             {"eventAt", m_t0},
                                             {"name", "整理发布说明"}})}));
        TopicRail rail(context, false);
        QCOMPARE(
            testsupport::named<ElidedLabel>(railRow(rail, ids::A), FollowedTopicRow::kStatusName)->fullText(),
            QStringLiteral("本轮已中断，展开查看"));

        PageRig page(f);
        page.reads.setDetail(readerfixture::detail(ids::A, kTurn, {{"latestTurnStatus", "failed"}}));
        page.reads.setProgress(readerfixture::progress(
            ids::A, kTurn, "interrupted",
            {{"lastState", "interrupted"}, {"failureReason", "usage limit reached"}}));
        TaskReplyView& view = page.show();
        QCOMPARE(view.displayState(), TaskStatus::State::Failed);
        QCOMPARE(page.titleStatus()->word(), QStringLiteral("本轮失败"));
        QCOMPARE(page.titleStatus()->symbol(), QStringLiteral("exclamationmark-circle"));
        QCOMPARE(testsupport::named<QLabel>(view, "interruption-notice")->text(),
                 QStringLiteral("本轮请求失败：已达到 Codex 的用量或频率上限，请稍后再试或查看额度"
                                "（原文：usage limit reached）"));
        QVERIFY(!testsupport::named<QLabel>(view, "interruption-notice")->isHidden());
        QVERIFY(testsupport::named<TaskReadingArea>(view, "reading-area")->isHidden());
        FollowedTopicRow* topic = railRow(rail, ids::A);
        QCOMPARE(testsupport::named<ElidedLabel>(topic, FollowedTopicRow::kStatusName)->fullText(),
                 QStringLiteral("本轮失败，展开查看"));
        QCOMPARE(TaskRows::status(f.codex().listText(*f.codex().task(ids::A))), QStringLiteral("本轮失败"));
        // Laid out, the header's word is whole, the reason sits under the header and the composer right under
        // the reason.
        QTRY_VERIFY(page.titleStatus()->width() >= page.titleStatus()->sizeHint().width());
        QTRY_VERIFY(testsupport::named<QLabel>(view, "interruption-notice")->geometry().top() >=
                    testsupport::named<TaskHeaderRow>(view, "task-header-row")->geometry().bottom());
        QTRY_VERIFY(testsupport::named<TaskComposerRow>(view, "task-composer")->geometry().top() <=
                    testsupport::named<QLabel>(view, "interruption-notice")->geometry().bottom() + 24);
        QVERIFY(view.grab().save(testpaths::screenshotDir(u"/task-page-failed-turn.png")));

        // The same page in English.
        L10n::applyPreference(QStringLiteral("en"));
        const auto chinese = qScopeGuard([] { L10n::applyPreference(QStringLiteral("zh-Hans")); });
        QTRY_COMPARE(page.titleStatus()->word(), QStringLiteral("This turn failed"));
        QTRY_VERIFY(page.titleStatus()->width() >= page.titleStatus()->sizeHint().width());
        QCOMPARE(TaskStatus::label(TaskStatus::State::Failed).displayString(),
                 QStringLiteral("Turn failed; see more"));
        QVERIFY(view.grab().save(testpaths::screenshotDir(u"/task-page-failed-turn-en.png")));

        // The next turn runs: the failure was that turn's, and no longer shows.
        const QString next = QStringLiteral("019a0000-0000-7000-8000-0000000000f2");
        m_clock->advance(5);
        f.feed(snapshotWith(m_t0 + 5, {taskJson(ids::A, "working",
                                                {{"turnId", next},
                                                 {"lastState", "working"},
                                                 {"eventAt", m_t0 + 5},
                                                 {"name", "整理发布说明"}})}));
        QVERIFY(!f.codex().turnReadings().failure(*f.codex().task(ids::A)));
        QCOMPARE(TaskStatus::shown(*f.codex().task(ids::A), f.codex()), TaskStatus::State::Working);
    }

    // The poll's own record names a failed turn (the bridge marks it beside the "interrupted" it words it as):
    // the rail, the project list's row and its icon say so before any page of the thread was opened; a turn that
    // was only interrupted stays one.
    void aFailedTurnIsNamedFromThePoll_data() {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("railText");
        QTest::addColumn<QString>("rowText");
        QTest::addColumn<TaskStatus::State>("shownState");
        QTest::newRow("failed, with Codex's message")
            << QJsonObject{{"failureReason", "usage limit reached"}} << QStringLiteral("本轮失败，展开查看")
            << QStringLiteral("本轮失败") << TaskStatus::State::Failed;
        QTest::newRow("failed, no message")
            << QJsonObject{{"failureReason", ""}} << QStringLiteral("本轮失败，展开查看")
            << QStringLiteral("本轮失败") << TaskStatus::State::Failed;
        QTest::newRow("interrupted") << QJsonObject() << QStringLiteral("本轮已中断，展开查看")
                                     << QStringLiteral("本轮已中断") << TaskStatus::State::Interrupted;
    }
    void aFailedTurnIsNamedFromThePoll() {
        QFETCH(QJsonObject, extra);
        QFETCH(QString, railText);
        QFETCH(QString, rowText);
        QFETCH(TaskStatus::State, shownState);
        ViewFixture f("failed-poll");
        IslandViewContext& context = f.make();
        QJsonObject fields{
            {"turnId", kTurn}, {"lastState", "interrupted"}, {"eventAt", m_t0}, {"name", "整理发布说明"}};
        for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
            fields.insert(it.key(), it.value());
        f.feed(snapshotWith(m_t0, {taskJson(ids::A, "interrupted", fields)}));
        QCOMPARE(f.codex().turnReadings().failure(*f.codex().task(ids::A)).has_value(),
                 extra.contains("failureReason"));
        TopicRail rail(context, false);
        QCOMPARE(
            testsupport::named<ElidedLabel>(railRow(rail, ids::A), FollowedTopicRow::kStatusName)->fullText(),
            railText);
        TaskRow row(context, *f.codex().task(ids::A));
        QCOMPARE(row.status(), rowText);
        QCOMPARE(row.statusIcon()->symbol(), QStringLiteral("exclamationmark-circle"));
        QCOMPARE(TaskStatus::shown(*f.codex().task(ids::A), f.codex()), shownState);
        rail.show();
        row.resize(420, row.sizeHint().height());
        row.show();
        const QString tag =
            QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-z]+"), "-");
        const QString name = testpaths::screenshotDir(u"/failed-from-poll-%1-%2.png").arg(tag);
        QVERIFY(rail.grab().save(name.arg(QStringLiteral("rail"))));
        QVERIFY(row.grab().save(name.arg(QStringLiteral("row"))));
    }
};

QTEST_MAIN(TestIslandTaskState)
#include "test_island_task_state.moc"
