// The project session browser and the rail's project list over the real new-session store on the fake
// bridge: the debounced first-page read, load more with its progress, retry, the empty texts, back from a
// task page, and the project entries.

#include "ViewFixture.h"

#include "fakes/NamedControl.h"
#include "island/ExpandedContent.h"
#include "island/MarluneIslandView.h"
#include "island/SessionBrowserView.h"
#include "island/TaskRow.h"
#include "island/TopicRail.h"
#include "newchat/CodexNewChatComposer.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

namespace {

// Serves both as the key into the store's queries() and browsing() and as the projectId the bridge
// is asked for, so a mismatch between the two would show.
const QString kProject = QStringLiteral("proj-1");

// Asks for the widget's own hidden flag, not isVisible(): most tests here leave the top-level
// widget unshown, and isVisible() would then be false for every child. A null widget counts as not
// shown.
bool shown(const QWidget* widget) {
    return widget && !widget->isHidden();
}

// File that a held answer waits for. It must not exist when the read starts; a test writes it to
// let the answer through.
QString gate() {
    return testsupport::testRoot() + QStringLiteral("/gate");
}

// One page of sessions as the bridge prints it. Without a cursor the key is left out altogether,
// which marks the last page: the view then offers no "load more".
QJsonObject page(QList<QJsonObject> threads, std::optional<QString> cursor = std::nullopt) {
    QJsonArray list;
    for (const QJsonObject& t : threads)
        list.append(t);
    QJsonObject out{{"threads", list}};
    if (cursor)
        out.insert("cursor", *cursor);
    return out;
}

// Takes a QJsonValue because a page of sessions is an object while the project list is an array.
QJsonObject answer(const QJsonValue& stdoutValue) {
    return QJsonObject{{"stdout", stdoutValue}};
}

// An answer kept back until the gate file appears, so a test can look at the view while the read
// is still running. The wait is limited to 20 s.
QJsonObject held(const QJsonObject& stdoutObject) {
    return QJsonObject{
        {"stdout", stdoutObject}, {"waitForFiles", QJsonArray{gate()}}, {"waitTimeoutMs", 20000}};
}

// Names in the order of the rows, so comparing the list checks the sorting as well as the content.
QStringList rowNames(const SessionBrowserView& browser) {
    QStringList names;
    for (TaskRow* row : browser.rows())
        names << row->task().name;
    return names;
}

// Every run of the bridge so far with its verb and its page query.
QList<QJsonObject> browseRuns() {
    QList<QJsonObject> out;
    // Runs of other verbs, such as reading the projects, are left out of the count. The query is
    // what the bridge got on stdin; input that is no JSON object would still count as a run, with
    // an empty query.
    for (const QJsonObject& run : bridgefixture::runs())
        if (run.value("verb").toString() == QLatin1String("--browse-chats"))
            out << QJsonDocument::fromJson(run.value("stdin").toString().toUtf8()).object();
    return out;
}

} // namespace

class TestIslandBrowser : public ObserverTestCase {
    Q_OBJECT
private slots:
    // The gate goes after each test, or the next held answer would pass at once. The base class's
    // cleanup is hidden by this slot and so has to be called by name.
    void cleanup() {
        QFile::remove(gate());
        ObserverTestCase::cleanup();
    }

    // Three keystrokes within 0.2 s read one page, with the query as typed.
    void typingReadsOnce() {
        // The fake gives this same session whatever the query is, so a list that later comes out
        // empty was filtered on this side of the bridge.
        bridgefixture::setScenario(
            {{"--browse-chats", answer(page({taskJson(ids::A, "finished", {{"name", "abc one"}})}))}});
        ViewFixture f("typing");
        IslandViewContext& context = f.make();
        f.panel->browseProject(kProject);
        SessionBrowserView browser(context);
        browser.setActive(true);
        // The first read after becoming active waits like one caused by typing, which is why the
        // keystrokes below can still join it.
        QVERIFY(browser.readPending());
        QTest::keyClicks(browser.searchField(), QStringLiteral("abc"));
        // The store takes the query with each keystroke; the wait delays the read alone.
        QCOMPARE(f.chats->queries().value(kProject), QStringLiteral("abc"));
        QVERIFY(browser.readPending());
        QTRY_COMPARE(browseRuns().size(), 1);
        // The run can be on record before its answer has been taken in, so wait for the store to
        // finish with the project before looking at the rows.
        QTRY_VERIFY(!f.chats->browsing().contains(kProject));
        QVERIFY(!browser.readPending());
        // Counted again after the answer: a second read left over from the first two keystrokes
        // would show here.
        QCOMPARE(browseRuns().size(), 1);
        QCOMPARE(browseRuns().first().value("query").toString(), QStringLiteral("abc"));
        QCOMPARE(browseRuns().first().value("projectId").toString(), kProject);
        QCOMPARE(rowNames(browser), QStringList{QStringLiteral("abc one")});

        // Spaces only: not trimmed, read again, nothing matches.
        QTest::keyClicks(browser.searchField(), QStringLiteral("  "));
        // One read for "abc" and one for both spaces together make two.
        QTRY_COMPARE(browseRuns().size(), 2);
        QCOMPARE(browseRuns().last().value("query").toString(), QStringLiteral("abc  "));
        QTRY_VERIFY(!f.chats->browsing().contains(kProject));
        QVERIFY(shown(browser.emptyText()));
        // "No matching sessions": "abc one" has one space after "abc", so it does not contain
        // "abc" followed by two. With an empty query the text is another one, see
        // loadMoreAndProgress.
        QCOMPARE(browser.emptyText()->text(), QStringLiteral("没有匹配的会话"));
    }

    // Hidden while waiting: no read at all.
    void leavingCancelsTheWait() {
        bridgefixture::setScenario({{"--browse-chats", answer(page({}))}});
        ViewFixture f("leave");
        IslandViewContext& context = f.make();
        f.panel->browseProject(kProject);
        SessionBrowserView browser(context);
        browser.setActive(true);
        // Follows without returning to the event loop, so the wait cannot run out in between.
        browser.setActive(false);
        QVERIFY(!browser.readPending());
        // A later change of the browser's state starts nothing while it is hidden.
        f.chats->setQuery(kProject, QStringLiteral("x"));
        QVERIFY(!browser.readPending());
        // The record shows that no read has started so far; readPending() above shows that none is
        // waiting to start.
        QVERIFY(browseRuns().isEmpty());
    }

    void loadMoreAndProgress() {
        // The page lists the older session first on purpose: the rows must be sorted by createdAt,
        // not kept in the order of the answer.
        const QJsonObject first = page({taskJson(ids::A, "finished", {{"name", "older"}, {"createdAt", 10}}),
                                        taskJson(ids::B, "finished", {{"name", "newer"}, {"createdAt", 20}})},
                                       QStringLiteral("c1"));
        bridgefixture::setScenario({{"--browse-chats", answer(first)}});
        ViewFixture f("more");
        IslandViewContext& context = f.make();
        f.panel->browseProject(kProject);
        SessionBrowserView browser(context);
        // Not active yet, so nothing has been read, and the empty text already stands in for the
        // list.
        QVERIFY(shown(browser.emptyText()));
        QCOMPARE(browser.emptyText()->text(), QStringLiteral("暂无会话"));
        browser.setActive(true);
        // createdAt 20 comes before 10.
        QTRY_COMPARE(rowNames(browser), (QStringList{"newer", "older"}));
        // The cursor "c1" of the first page is what brings up the button.
        QVERIFY(shown(browser.loadMoreButton()) && !shown(browser.progress()));
        QCOMPARE(browser.loadMoreButton()->accessibleName(), QStringLiteral("加载更多"));

        // Has to be in place before the click, which starts the read. Setting a scenario also
        // starts the record of runs afresh, so the next read is counted as run 1 and not as run 2.
        bridgefixture::setScenario(
            {{"--browse-chats",
              held(page({taskJson(ids::C, "finished", {{"name", "oldest"}, {"createdAt", 5}})}))}});
        browser.loadMoreButton()->click();
        QTRY_COMPARE(browseRuns().size(), 1);
        QCOMPARE(browseRuns().first().value("cursor").toString(), QStringLiteral("c1"));
        // The answer is still held, so this state lasts until the gate is written; the progress
        // takes the button's place.
        QVERIFY(shown(browser.progress()) && !shown(browser.loadMoreButton()));
        testsupport::writeAll(gate(), "go");
        // The second page is added to the first, and createdAt 5 puts its session last.
        QTRY_COMPARE(rowNames(browser), (QStringList{"newer", "older", "oldest"}));
        // The second page has no cursor, so the button does not come back.
        QVERIFY(!shown(browser.progress()) && !shown(browser.loadMoreButton()));
    }

    // Sessions Codex could not confirm (no background server) read their last known state, and a note under
    // the list says why and how to start the server; confirmed ones need no note.
    void unconfirmedSessionsSayWhy() {
        // These fields go over the plain "finished" task: "stored" marks the state as unconfirmed,
        // and lastState is the one the row falls back to.
        const QJsonObject stored{{"syncState", "stored"}, {"lastState", "finished"}, {"name", "stored one"}};
        bridgefixture::setScenario(
            {{"--browse-chats", answer(page({taskJson(ids::A, "finished", stored)}))}});
        ViewFixture f("unconfirmed");
        IslandViewContext& context = f.make();
        f.panel->browseProject(kProject);
        SessionBrowserView browser(context);
        browser.setActive(true);
        QTRY_COMPARE(rowNames(browser), QStringList{QStringLiteral("stored one")});
        // "Finished last time · state to be confirmed": the last known state is shown, but not as
        // a current one.
        QCOMPARE(browser.rows().first()->status(), QStringLiteral("上次已完成 · 状态待确认"));
        auto* note = browser.findChild<QLabel*>(QStringLiteral("session-unconfirmed-note"));
        // Also fails when the note was not found, before its text is used below.
        QVERIFY(shown(note));
        QVERIFY(note->text().startsWith(QStringLiteral("Codex 后台服务未运行")));

        // The same session without the stored fields, which makes it a confirmed one.
        bridgefixture::setScenario(
            {{"--browse-chats", answer(page({taskJson(ids::A, "finished", {{"name", "stored one"}})}))}});
        // Used here just to read again, although no read has failed.
        browser.retryButton()->click();
        QTRY_VERIFY(!shown(note));
    }

    void failedReadOffersRetry() {
        // The bridge exits with code 1 and prints nothing, which is a failed read and not an empty
        // page.
        bridgefixture::setScenario({{"--browse-chats", QJsonObject{{"exit", 1}}}});
        ViewFixture f("retry");
        IslandViewContext& context = f.make();
        f.panel->browseProject(kProject);
        SessionBrowserView browser(context);
        browser.setActive(true);
        QTRY_VERIFY(!browser.errorText()->text().isEmpty());
        // isVisibleTo() answers as if the browser itself were on screen, and unlike shown() it
        // also notices a hidden widget between the two.
        QVERIFY(browser.errorText()->isVisibleTo(&browser));
        QCOMPARE(browser.retryButton()->text(), QStringLiteral("重试"));
        // Swapped before the click, since the retry runs against the scenario in force at that
        // time.
        bridgefixture::setScenario({{"--browse-chats", answer(page({taskJson(ids::A, "finished")}))}});
        browser.retryButton()->click();
        QTRY_COMPARE(browser.rows().size(), 1);
        QVERIFY(!browser.errorText()->isVisibleTo(&browser));
    }

    // Back from a task without a project (the rail not yet in project mode) shows the browser titled "无项目".
    void backFromATaskWithoutAProject() {
        bridgefixture::setScenario({{"--browse-chats", answer(page({}))}});
        ViewFixture f("back");
        IslandViewContext& context = f.make();
        ExpandedContent content(context);
        f.panel->setExpanded(true);
        f.panel->openTopic(taskOf(taskJson(ids::A, "working")));
        // The starting point matters: with the rail already in project mode, going back would keep
        // the project browsed last, as checked further down.
        QVERIFY(!f.panel->projectRail());
        context.showTaskBrowser();
        QVERIFY(f.panel->projectRail() && f.panel->browsingTasks() && !f.panel->replyTask());
        // The empty id stands for "no project"; it is also what the rail's "无项目" entry selects.
        QCOMPARE(f.panel->projectID(), QString());
        QCOMPARE(content.currentPage(), testsupport::named<SessionBrowserView>(content, "session-browser"));
        QCOMPARE(testsupport::named<SessionBrowserView>(content, "session-browser")->title()->text(),
                 QStringLiteral("无项目"));
        // Being the current page is not enough: the browser reads sessions only while it is
        // active.
        QVERIFY(testsupport::named<SessionBrowserView>(content, "session-browser")->active());
        // The rail already in project mode keeps the project browsed last.
        f.panel->browseProject(kProject);
        // The task belongs to "other", yet going back must land on proj-1: the browsed project
        // wins over the task's own.
        f.panel->openTopic(taskOf(taskJson(ids::B, "working", {{"projectId", "other"}})));
        context.showTaskBrowser();
        QCOMPARE(f.panel->projectID(), kProject);
        // Not while dictating.
        f.panel->openTopic(taskOf(taskJson(ids::B, "working")));
        f.voice.setPhase(VoicePhase::Organizing);
        context.showTaskBrowser();
        // The request is dropped while dictation is being worked on, so the task page stays open.
        QVERIFY(f.panel->replyTask());
        f.voice.setPhase(VoicePhase::Idle);
    }

    // "新建" opens the composer's place for the project; its back returns to the browser.
    void newSessionAndComposerGuard() {
        bridgefixture::setScenario({{"--browse-chats", answer(page({}))}});
        ViewFixture f("new");
        IslandViewContext& context = f.make();
        ExpandedContent content(context);
        f.panel->setExpanded(true);
        f.panel->browseProject(kProject);
        testsupport::named<SessionBrowserView>(content, "session-browser")->newButton()->click();
        QVERIFY(f.panel->creatingChat());
        QCOMPARE(content.currentPage(), content.composer());
        QVERIFY(shown(content.composer()));
        // A started session of another project, or after leaving, opens nothing; the right one opens its page.
        const CodexTask other = taskOf(taskJson(ids::A, "working", {{"projectId", "other"}}));
        // Differs from the one above in the project alone, besides the id, so the project decides
        // which of the two is opened.
        const CodexTask mine = taskOf(taskJson(ids::B, "working", {{"projectId", kProject}}));
        context.composerCompleted(other);
        QVERIFY(f.panel->creatingChat());
        // Even the right session opens nothing while recording; the composer stays until the voice
        // is idle and completion is reported again.
        f.voice.setPhase(VoicePhase::Recording);
        context.composerCompleted(mine);
        QVERIFY(f.panel->creatingChat());
        f.voice.setPhase(VoicePhase::Idle);
        context.composerCompleted(mine);
        QVERIFY(!f.panel->creatingChat());
        QCOMPARE(f.panel->replyTask()->id, ids::B);
        // Opening the page through the composer also records the session as the one opened last.
        QCOMPARE(context.lastOpened(), std::optional<QString>(ids::B));
        f.panel->setCreatingChat(false);
        context.composerCompleted(mine); // after leaving the composer
        QCOMPARE(f.panel->replyTask()->id, ids::B);
    }

    // The installed composer is built for the browsed project with the island's actions: back to the browser,
    // close collapses, and a session it started opens its task page.
    void installedComposer() {
        bridgefixture::setScenario({{"--browse-chats", answer(page({}))}});
        ViewFixture f("composer");
        IslandViewContext& context = f.make();
        ExpandedContent content(context);
        // Keeps the arguments the factory was given, so the test can later call completed() itself
        // in place of a session really started.
        std::optional<ComposerPageArguments> given;
        content.setComposerPageFactory([&f, &given](const ComposerPageArguments& page) -> QWidget* {
            given = page;
            return new CodexNewChatComposer(page, *f.chats);
        });
        f.panel->setExpanded(true);
        f.panel->browseProject(kProject);
        testsupport::named<SessionBrowserView>(content, "session-browser")->newButton()->click();
        // The cast gives null for any other widget, so this proves that the factory's composer
        // took the place of the built-in one.
        auto* composer = qobject_cast<CodexNewChatComposer*>(content.composer());
        QVERIFY(composer);
        QCOMPARE(composer->projectID(), kProject);
        QVERIFY(shown(composer));
        testsupport::named<QAbstractButton>(*composer, "composer-back")->click();
        QVERIFY(!f.panel->creatingChat());
        QCOMPARE(content.currentPage(), testsupport::named<SessionBrowserView>(content, "session-browser"));
        QCOMPARE(f.panel->projectID(), kProject);

        testsupport::named<SessionBrowserView>(content, "session-browser")->newButton()->click();
        QVERIFY(given);
        // What the composer calls once its session has started; the project matches the browsed
        // one, so the task page opens.
        given->completed(taskOf(taskJson(ids::B, "working", {{"projectId", kProject}})));
        QCOMPARE(f.panel->replyTask()->id, ids::B);
        QCOMPARE(context.lastOpened(), std::optional<QString>(ids::B));

        f.panel->browseProject(kProject);
        testsupport::named<SessionBrowserView>(content, "session-browser")->newButton()->click();
        // Asked for anew rather than reusing the pointer from the first visit, as the content may
        // have built another composer since.
        composer = qobject_cast<CodexNewChatComposer*>(content.composer());
        QVERIFY(composer);
        testsupport::named<QAbstractButton>(*composer, "composer-close")->click();
        QVERIFY(!f.panel->expanded());
    }

    void railProjectList() {
        const QJsonArray projects{QJsonObject{{"id", kProject}, {"name", "Marlune"}, {"roots", QJsonArray{}}},
                                  QJsonObject{{"id", "proj-2"}, {"name", "Docs"}, {"roots", QJsonArray{}}}};
        bridgefixture::setScenario({{"--projects", answer(projects)}, {"--browse-chats", answer(page({}))}});
        ViewFixture f("projects");
        IslandViewContext& context = f.make();
        f.panel->setAvailableSize({1440, 876});
        TopicRail rail(context, false);
        testsupport::named<RailSegment>(rail, TopicRail::kProjectsName)->click();
        QList<ProjectButton*> entries = rail.projectButtons();
        // Before any project has been read the list already has its fixed entry for sessions
        // without a project, checked because the browsed project id is empty.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first()->name(), QStringLiteral("无项目"));
        QVERIFY(entries.first()->isChecked());
        // Runs the event loop until the read has ended, so the entries can be compared right after
        // it without polling.
        QCoro::waitFor(f.chats->loadProjects(false));
        entries = rail.projectButtons();
        // Two projects read plus the fixed entry, which stays last.
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0]->name(), QStringLiteral("Marlune"));
        QCOMPARE(entries[2]->name(), QStringLiteral("无项目"));
        entries[0]->click();
        QCOMPARE(f.panel->projectID(), kProject);
        // The buttons are asked for again after the click; exactly one of these two may be
        // checked.
        QVERIFY(rail.projectButtons()[0]->isChecked() && !rail.projectButtons()[2]->isChecked());
        // A second click on a checked button would normally uncheck it; the chosen project must
        // stay checked.
        entries[0]->click();
        QVERIFY(rail.projectButtons()[0]->isChecked());
        // A failed read: its text and the retry, the projects read before kept.
        bridgefixture::setScenario({{"--projects", QJsonObject{{"exit", 1}}}});
        // With true the projects are read again although they are already there; that is how the
        // failure comes about.
        QCoro::waitFor(f.chats->loadProjects(true));
        QVERIFY(shown(testsupport::named<QLabel>(rail, TopicRail::kProjectErrorName)) &&
                shown(testsupport::named<AccessibleButton>(rail, TopicRail::kProjectRetryName)));
        // Still the two projects and the fixed entry: a failed read does not empty the list.
        QCOMPARE(rail.projectButtons().size(), 3);
        bridgefixture::setScenario({{"--projects", answer(projects)}});
        testsupport::named<AccessibleButton>(rail, TopicRail::kProjectRetryName)->click();
        QTRY_VERIFY(!shown(testsupport::named<QLabel>(rail, TopicRail::kProjectErrorName)));
    }

    // The panel's body reads the project list (one Codex start without an owner) only once the project rail
    // shows in the open panel: not at its first show over "最近", and once when it first shows over the rail.
    void projectListIsReadWhenTheRailShows_data() {
        QTest::addColumn<bool>("railAtShow");
        QTest::newRow("recent at show") << false;
        QTest::newRow("projects at show") << true;
    }
    void projectListIsReadWhenTheRailShows() {
        QFETCH(bool, railAtShow);
        const QJsonArray projects{
            QJsonObject{{"id", kProject}, {"name", "Marlune"}, {"roots", QJsonArray{}}}};
        bridgefixture::setScenario({{"--projects", answer(projects)}, {"--browse-chats", answer(page({}))}});
        ViewFixture f("projects-shown");
        IslandViewContext& context = f.make();
        f.panel->setAvailableSize({1440, 876});
        // Set before the body exists, so the first show finds the rail in the mode under test.
        f.panel->setProjectRail(railAtShow);
        f.panel->setExpanded(true);
        MarluneIslandView body(context, MarluneIslandView::Variant::Body);
        body.resize(720, 600);
        body.show();
        const auto projectRuns = [] {
            int count = 0;
            // The comparison adds 1 for a run of --projects and 0 for others, such as the session
            // reads the open body may start.
            for (const QJsonObject& run : bridgefixture::runs())
                count += run.value("verb").toString() == QLatin1String("--projects");
            return count;
        };
        // A read starts (and marks itself loading) within the call that asks for it.
        QCOMPARE(f.chats->loadingProjects(), railAtShow);
        if (!railAtShow) {
            // The panel is already open here, so the switch of the rail alone has to start the
            // read.
            f.panel->setProjectRail(true);
            QVERIFY(f.chats->loadingProjects());
        }
        QTRY_COMPARE(f.chats->projects().size(), 1);
        // Both rows end with one read, whichever of the two events came last.
        QCOMPARE(projectRuns(), 1);
        // Shown again, nothing more is read.
        body.hide();
        body.show();
        // Checked at once: as a read marks itself loading within the call, a new one would already
        // show here.
        QVERIFY(!f.chats->loadingProjects());
        QCOMPARE(projectRuns(), 1);
    }
};

// The class with Q_OBJECT lives in this .cpp file, so the moc output has to be included below it.
QTEST_MAIN(TestIslandBrowser)
#include "test_island_browser.moc"
