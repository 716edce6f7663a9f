/*
 * Drives the island panel's state object without showing a window: page switching, the reader of
 * the open task, the stored width setting and the sizes worked out from measurements. Each test
 * sets its input through plain setters, calls one or more actions and reads the result straight
 * back. The page tests squeeze six flags into a short text, so a whole transition is compared in
 * one go. The state is built on an observer fixture's settings and observer, so that fixture has
 * to be made first.
 */
#include "../codex/ObserverFixture.h"

#include "island/MarlunePanelState.h"
#include "reply/TaskReplyReader.h"
#include "ui/IslandSettings.h"

#include <QSignalSpy>

namespace {

struct StateFixture {
    ObserverFixture observer{"state"};
    // Declared after the observer fixture and therefore destroyed before it, since the state is
    // built on the settings and the observer found there. It stays null until the constructor body
    // has run make().
    std::unique_ptr<MarlunePanelState> state;
    StateFixture() {
        observer.make();
        state = std::make_unique<MarlunePanelState>(*observer.defaults, *observer.observer);
    }
    // Lets a test write s->toggle() for the state itself, while s.observer still reaches the
    // fixture below it.
    MarlunePanelState* operator->() { return state.get(); }
};

// Two tasks made here differ only by id unless a name is given, so a second call with the same id
// and another name stands for a newer record of one task.
CodexTask task(const QString& id, const QString& name = QStringLiteral("Topic")) {
    return taskOf(taskJson(id, "finished", {{"name", name}}));
}

// The page flags as one text: e(xpanded) q(uota) s(ettings) b(rowsing) c(omposer) t(ask open).
QString pages(const MarlunePanelState& s) {
    // Each flag has a fixed place and leaves a dash when off, so "e----t" is an expanded panel
    // with a task open, and a failed comparison shows which flag differs.
    QString text;
    text += s.expanded() ? 'e' : '-';
    text += s.quotaExpanded() ? 'q' : '-';
    text += s.quickSettingsExpanded() ? 's' : '-';
    text += s.browsingTasks() ? 'b' : '-';
    text += s.creatingChat() ? 'c' : '-';
    text += s.replyTask() ? 't' : '-';
    return text;
}

// The inverse of pages(). It looks for letters anywhere in the text and also sets the missing ones
// to false or to no task. The task it opens is A, so the "open" action, which opens B, always
// changes to another task.
void setPages(MarlunePanelState& s, const QString& flags) {
    s.setExpanded(flags.contains('e'));
    s.setQuotaExpanded(flags.contains('q'));
    s.setQuickSettingsExpanded(flags.contains('s'));
    s.setBrowsingTasks(flags.contains('b'));
    s.setCreatingChat(flags.contains('c'));
    s.setReplyTask(flags.contains('t') ? std::optional<CodexTask>(task(ids::A)) : std::nullopt);
}

} // namespace

class TestPanelState : public ObserverTestCase {
    Q_OBJECT
private slots:
    void transitions_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("after");
        // Closing clears only the expanded flag. The quota flag stays behind, which is why the
        // result is "-q----" and not six dashes.
        QTest::newRow("quota button on the quota page closes") << "eq----"
                                                               << "quota"
                                                               << "-q----";
        QTest::newRow("task button on the quota page switches") << "eq----"
                                                                << "tasks"
                                                                << "e-----";
        QTest::newRow("task button over quick settings") << "e-s---"
                                                         << "tasks"
                                                         << "e-----";
        QTest::newRow("task button on the task page closes") << "e-----"
                                                             << "tasks"
                                                             << "------";
        // Starts from what closing the quota page leaves behind: the old quota flag must go, or
        // the panel would open on the wrong page.
        QTest::newRow("a closed panel opens on the asked page") << "-q----"
                                                                << "tasks"
                                                                << "e-----";
        QTest::newRow("quick settings from the task page") << "e-----"
                                                           << "settings"
                                                           << "e-s---";
        QTest::newRow("quick settings again closes") << "e-s---"
                                                     << "settings"
                                                     << "--s---";
        QTest::newRow("show quick settings from the quota page") << "eq----"
                                                                 << "showSettings"
                                                                 << "e-s---";
        QTest::newRow("open a topic from the browser") << "e--b--"
                                                       << "open"
                                                       << "e----t";
        QTest::newRow("open a topic over the composer") << "eq--c-"
                                                        << "open"
                                                        << "e----t";
        // Browsing clears the quota page and the open task but leaves the expanded flag as it was,
        // here off.
        QTest::newRow("browse a project, panel stays closed") << "-q---t"
                                                              << "browse"
                                                              << "---b--";
        QTest::newRow("composer from the browser") << "e-s-b-"
                                                   << "chat"
                                                   << "e---c-";
        QTest::newRow("composer drops the open task") << "e----t"
                                                      << "chat"
                                                      << "e---c-";
    }
    void transitions() {
        QFETCH(QString, before);
        QFETCH(QString, action);
        QFETCH(QString, after);
        StateFixture s;
        setPages(*s.state, before);
        // The argument of toggle() picks the page: true for quota, false for tasks. An action word
        // in a data row has to match one of these branches, because an unknown one runs nothing.
        if (action == "quota")
            s->toggle(true);
        else if (action == "tasks")
            s->toggle(false);
        else if (action == "settings")
            s->toggleQuickSettings();
        else if (action == "showSettings")
            s->showQuickSettings();
        else if (action == "open")
            s->openTopic(task(ids::B));
        else if (action == "browse")
            s->browseProject("project-1");
        else if (action == "chat")
            s->beginChat();
        QCOMPARE(pages(*s.state), after);
    }

    // Opening a topic follows it and keeps a reply page opened from the browser at the browser's height.
    void openTopicFollowsAndKeepsHeight() {
        StateFixture s;
        // The height has to be set before the topic is opened: 420 is the browser page's height,
        // which the reply page then takes as its minimum.
        s->setContentHeight(420);
        s->browseProject("project-1");
        QVERIFY(s->projectRail());
        QCOMPARE(s->projectID(), QStringLiteral("project-1"));
        s->openTopic(task(ids::B));
        QCOMPARE(s->detailMinimumHeight(), 420.0);
        // The selection is read from the observer, not from the state, which shows that opening a
        // topic is passed on to it.
        QCOMPARE(s.observer.observer->followedTopics().topics().selectedID, std::optional<QString>(ids::B));
        QVERIFY(s->detailSelected());
        s->openTopic(task(ids::C));
        QCOMPARE(s->detailMinimumHeight(), 0.0); // not from the browser this time
        // The task is still set here; the quota page in front of it is enough to make the detail
        // count as not selected.
        s->setQuotaExpanded(true);
        QVERIFY(!s->detailSelected());
    }

    // The task page's reader is renewed when the open task's id changes, not for a newer record of it.
    void readerRenewal() {
        StateFixture s;
        QSignalSpy renewed(s.state.get(), &MarlunePanelState::replyReaderRenewed);
        // A reader exists even with no task open. Holding the old pointers also keeps those
        // readers alive, so a new one cannot get the same address and the inequality checks below
        // mean a different object.
        const std::shared_ptr<TaskReplyReader> initial = s->replyReader();
        QVERIFY(initial);
        s->setReplyTask(task(ids::A));
        QCOMPARE(renewed.size(), 1);
        const std::shared_ptr<TaskReplyReader> readerA = s->replyReader();
        QVERIFY(readerA != initial);
        s->setReplyTask(task(ids::A, "Renamed")); // a newer record of the same task
        QCOMPARE(renewed.size(), 1);
        QCOMPARE(s->replyReader(), readerA);
        QCOMPARE(s->replyTask()->name, QStringLiteral("Renamed"));
        s->openTopic(task(ids::B));
        QCOMPARE(renewed.size(), 2);
        QVERIFY(s->replyReader() != readerA);
        s->browseProject("p"); // clears the task
        QCOMPARE(renewed.size(), 3);
        // From no task to no task is no change of id, so the count stays at 3.
        s->beginChat(); // still none
        QCOMPARE(renewed.size(), 3);
    }

    // The island builds the task page when it hears of the new task: by then the reader it hands over is
    // already the new task's, whichever signal the page is built on and however the task was opened.
    void readerIsRenewedBeforeTheChangeIsAnnounced() {
        StateFixture s;
        s->openTopic(task(ids::A));
        const std::shared_ptr<TaskReplyReader> readerA = s->replyReader();
        std::shared_ptr<TaskReplyReader> onChanged;
        std::shared_ptr<TaskReplyReader> onTaskChanged;
        connect(s.state.get(), &MarlunePanelState::changed, this, [&] {
            // Keeps only the reader seen at the first change signal that already shows task B.
            // Without the !onChanged test a later signal could overwrite an early, stale reader
            // and hide a wrong order.
            if (s->replyTask() && s->replyTask()->id == ids::B && !onChanged)
                onChanged = s->replyReader();
        });
        connect(s.state.get(), &MarlunePanelState::replyTaskChanged, this, [&] {
            if (s->replyTask() && s->replyTask()->id == ids::B)
                onTaskChanged = s->replyReader();
        });
        s->openTopic(task(ids::B));
        QVERIFY(onChanged);
        QVERIFY(onChanged != readerA);
        QCOMPARE(onChanged, s->replyReader());
        QCOMPARE(onTaskChanged, s->replyReader());
    }

    void wideDetailSetting_data() {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("wide");
        // Wide is the default: a missing value and one of the wrong type both read as true, and
        // only a stored false gives the narrow body.
        QTest::newRow("nothing stored") << QJsonValue() << true;
        QTest::newRow("a text stored") << QJsonValue("no") << true;
        QTest::newRow("false stored") << QJsonValue(false) << false;
    }
    void wideDetailSetting() {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, wide);
        // Uses the bare observer fixture, as the setting must be stored before the state is
        // constructed and StateFixture would already have built it.
        ObserverFixture f("wide");
        f.make();
        // QJsonValue() is a JSON null, so for "nothing stored" the key is left out altogether and
        // not written as null.
        if (!stored.isUndefined() && !stored.isNull())
            f.defaults->setValue(Setting::wideConversationDetail.key(), stored);
        MarlunePanelState state(*f.defaults, *f.observer);
        QCOMPARE(state.wideDetail(), wide);
        QCOMPARE(state.bodyWidth(), wide ? 832.0 : 500.0);
        // In the first two rows the state is already wide, yet this call must replace the missing
        // or text value with a real true.
        state.setWideDetail(wide); // every assignment is stored, also an unchanged one
        QCOMPARE(f.defaults->boolValue(Setting::wideConversationDetail.key()), std::optional<bool>(wide));
        state.setWideDetail(!wide);
        QCOMPARE(f.defaults->boolValue(Setting::wideConversationDetail.key()), std::optional<bool>(!wide));
    }

    // Island mode, wide detail: the rail stands beside the body while 832 + 434 fits, else above it.
    void stacking_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("page"); // "", "quota" or "narrow"
        QTest::addColumn<bool>("stacks");
        QTest::addColumn<double>("rail");
        QTest::addColumn<double>("offset");
        // The 434 is the 217 rail counted twice. With the narrow body the limit is 500 + 434 =
        // 934, so 933 stacks. A stacked rail has no side width and pushes the body down by the
        // topic height of 100 plus a gap of 12. The quota page has no rail, so it neither stacks
        // nor shifts at 1265.
        QTest::newRow("1440") << 1440.0 << "" << false << 217.0 << 0.0;
        QTest::newRow("1266 still fits") << 1266.0 << "" << false << 217.0 << 0.0;
        QTest::newRow("1265 stacks") << 1265.0 << "" << true << 0.0 << 112.0;
        QTest::newRow("1265, quota page: no rail") << 1265.0 << "quota" << false << 0.0 << 0.0;
        QTest::newRow("934 with the narrow body fits") << 934.0 << "narrow" << false << 217.0 << 0.0;
        QTest::newRow("933 with the narrow body stacks") << 933.0 << "narrow" << true << 0.0 << 112.0;
    }
    void stacking() {
        QFETCH(double, width);
        QFETCH(QString, page);
        QFETCH(bool, stacks);
        QFETCH(double, rail);
        QFETCH(double, offset);
        StateFixture s;
        s->setAvailableSize(QSizeF(width, 900));
        s->setTopicHeight(100);
        s->setExpanded(true);
        s->setQuotaExpanded(page == "quota");
        s->setWideDetail(page != "narrow");
        QCOMPARE(s->stacksTopics(), stacks);
        QCOMPARE(s->sideRailWidth(), rail);
        QCOMPARE(s->topicOffset(), offset);
        QCOMPARE(s->showsTopics(), page != "quota");
    }

    void islandWindowSize() {
        StateFixture s;
        s->setAvailableSize(QSizeF(1600, 900));
        // The width stops at 1334 however much room there is, while the height takes all of it.
        // With 1200 available the window is simply that wide.
        QCOMPARE(s->windowSize(), QSizeF(1334, 900));
        s->setAvailableSize(QSizeF(1200, 700));
        QCOMPARE(s->windowSize(), QSizeF(1200, 700));
        s->setTopBandHeight(24);
        QCOMPARE(s->railMaximumHeight(), 700.0 - 24 - 12);
        s->setAvailableSize(QSizeF(1200, 10));
        // 10 - 24 - 12 would be -26, so the rail's height is held at 1 or more.
        QCOMPARE(s->railMaximumHeight(), 1.0);
    }

    void floatingWindowSize_data() {
        QTest::addColumn<double>("content");
        QTest::addColumn<double>("topics");
        QTest::addColumn<double>("roomWidth");
        QTest::addColumn<QSizeF>("size");
        // A floating window counts the rail once, 832 + 217 = 1049, so 1416 has room beside the
        // body and 1000 does not. Side by side the height is the larger of the two, kept between 1
        // and the viewport's 600. Stacked it is the sum, 300 + 100 + 12 = 412.
        QTest::newRow("nothing measured: 1 high") << 0.0 << 0.0 << 1416.0 << QSizeF(832 + 217, 1);
        QTest::newRow("the taller of body and rail") << 300.0 << 450.0 << 1416.0 << QSizeF(832 + 217, 450);
        QTest::newRow("never above the viewport") << 900.0 << 0.0 << 1416.0 << QSizeF(832 + 217, 600);
        QTest::newRow("stacked: body plus rail and gap") << 300.0 << 100.0 << 1000.0 << QSizeF(832, 412);
    }
    void floatingWindowSize() {
        QFETCH(double, content);
        QFETCH(double, topics);
        QFETCH(double, roomWidth);
        QFETCH(QSizeF, size);
        StateFixture s;
        s->setFloating(true);
        s->setAvailableSize(QSizeF(roomWidth, 800));
        s->setContentHeight(content);
        s->setTopicHeight(topics);
        s->setFloatingViewportHeight(600);
        s->setFloatingRailHeight(500);
        QCOMPARE(s->windowSize(), size);
        // When floating, the rail's limit is the height set for it, not one derived from the
        // available 800.
        QCOMPARE(s->railMaximumHeight(), 500.0);
    }
};

// Runs on a QCoreApplication, so no display is needed, but a test added here cannot create
// widgets.
QTEST_GUILESS_MAIN(TestPanelState)
#include "test_panel_state.moc"
