// The task page in the island as the app builds it (the app's shared observer, session store, reply drafts,
// result preview and settings, the app's task page), on a desktop with a window manager, a compositor and an
// accessibility bus, reading a CODEX_HOME of mock-model threads through the app's own bridge and a Codex owner:
// a task opened from the session browser with the pointer shows its stored answer; a reply typed on the
// keyboard into the page's editor and sent with Return reaches the mock model once, the page says it was sent,
// the field empties, the delivery is confirmed and the new turn's answer arrives by the page's own polling.
// Another process reads the page's controls and the editor's voice action over AT-SPI; screenshots before and
// after the reply, light and dark. A turn that waits on an approval only the session that started it can give
// shows on the page until that session answers; screenshots of it, light and dark.

#include "AccessibleTree.h"
#include "DesktopSupport.h"
#include "fakes/IdleReplyVoice.h"
#include "fakes/NamedControl.h"
#include "platform/MotionPreference.h"

#include "app/AppTaskPage.h"
#include "content/ResultPreview.h"

#include "content/ReplyMarkdownText.h"
#include "fakes/FakeIslandServices.h"
#include "fakes/TestPaths.h"
#include "island/ExpandedContent.h"
#include "island/FollowedTopicRow.h"
#include "island/IslandPlatform.h"
#include "island/IslandViewContext.h"
#include "island/MarluneIslandView.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "island/SessionBrowserView.h"
#include "island/TaskRow.h"
#include "island/TopicRail.h"
#include "l10n/Localization.h"
#include "newchat/ChatBrowserState.h"
#include "platform/DataFolder.h"
#include "platform/codex/CodexCliLocator.h"
#include "reply/QuestionBlockView.h"
#include "reply/ReplyDrafts.h"
#include "reply/ReplyTextView.h"
#include "reply/ReplyVoice.h"
#include "reply/TaskReplyView.h"
#include "tools/marlune-codex/CodexFixture.h"
#include "tools/marlune-codex/MockModelServer.h"
#include "tools/marlune-codex/OwnerSession.h"
#include "ui/MarluneAppearance.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace codexfixture;

namespace {

QString shotPath(const QString& name) {
    QDir().mkpath(testpaths::screenshotDir());
    return testpaths::screenshotDir(u"/") + name;
}

// Every text the visible widgets under root show, as an assistive technology in this process reads them: the
// names, values and text contents of their accessible objects.
QStringList shownTexts(QWidget* root) {
    QStringList texts;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (!widget->isVisible())
            continue;
        QAccessibleInterface* object = QAccessible::queryAccessibleInterface(widget);
        if (!object)
            continue;
        texts << object->text(QAccessible::Name) << object->text(QAccessible::Value);
        if (QAccessibleTextInterface* text = object->textInterface())
            texts << text->text(0, text->characterCount());
    }
    texts.removeAll(QString());
    return texts;
}

bool shows(QWidget* root, const QString& part) {
    const QStringList texts = shownTexts(root);
    return std::any_of(texts.cbegin(), texts.cend(),
                       [&](const QString& text) { return text.contains(part); });
}

// The global centre of a widget, where a user would click it.
QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

} // namespace

class TestIslandTaskPageDesktop : public QObject {
    Q_OBJECT
    QString m_codex;
    QString m_home;
    QList<FixtureThread> m_threads;
    std::unique_ptr<MockModelServer> m_model;
    std::unique_ptr<ChildProcess> m_owner;
    std::unique_ptr<MarluneIslandController> m_controller;
    IdleVoice m_voice;
    IdleReplyVoice m_replyVoice{QStringLiteral("Fn")};
    NoUpdates m_updates;
    FakeSettingsWindow m_settingsWindow;
    std::unique_ptr<IslandViewContext> m_context;
    // What onScreen last saw of the control it waits for, and since when.
    const QWidget* m_restingWidget = nullptr;
    QRect m_restingRect;
    QRect m_restingWindow;
    QElapsedTimer m_restingSince;

    MarluneIslandController& controller() { return *m_controller; }
    MarlunePanelState& panel() { return controller().state(); }
    MarluneIslandView* body() { return qobject_cast<MarluneIslandView*>(controller().content()); }
    MarluneIslandView* railView() { return qobject_cast<MarluneIslandView*>(controller().railContent()); }
    QWidget* taskPage() { return body()->expandedContent()->taskPage(); }
    ReplyTextView* editor() {
        QWidget* page = taskPage();
        return page ? page->findChild<ReplyTextView*>() : nullptr;
    }

    // The island's windows as the compositor shows them, once two grabs in a row agree.
    QImage settledShot() {
        QScreen* screen = QGuiApplication::primaryScreen();
        const auto islandArea = [&] {
            QRect area;
            for (QWidget* window :
                 {static_cast<QWidget*>(controller().header()), static_cast<QWidget*>(controller().panel()),
                  static_cast<QWidget*>(controller().rail())})
                if (window && window->isVisible())
                    area |= window->frameGeometry();
            return area.adjusted(-16, -8, 16, 16) & screen->geometry();
        };
        QImage previous;
        QImage shot;
        // A shot that never settles is kept as it is: it is for looking at.
        (void)QTest::qWaitFor(
            [&] {
                previous = shot;
                shot = screen->grabWindow(0).toImage().copy(islandArea());
                return shot == previous;
            },
            5000);
        return shot;
    }

    // A click that gives the control the keyboard, clicked again as a user would when the first went
    // unanswered: on a busy desktop the window may not have taken input yet when the first one landed.
    bool focusByClick(QWidget* widget) {
        QElapsedTimer time;
        time.start();
        while (time.elapsed() < 30000) {
            if (!desktop::clickAt(centreOf(widget)))
                return false;
            if (QTest::qWaitFor([widget] { return widget->hasFocus(); }, 5000))
                return true;
        }
        return false;
    }

    // Wholly inside the panel window (or the rail's) as the X server places it, and resting there for a
    // moment: the panel grows to take rows in on its own time, and a click while it moves lands beside.
    bool onScreen(const QWidget* widget, QWidget* window = nullptr) {
        window = window ? window : controller().panel();
        const QRect rect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        const QRect placed = desktop::serverGeometry(window->winId());
        if (!widget->isVisible() || !placed.contains(rect)) {
            m_restingWidget = nullptr;
            return false;
        }
        if (m_restingWidget != widget || m_restingRect != rect || m_restingWindow != placed) {
            m_restingWidget = widget;
            m_restingRect = rect;
            m_restingWindow = placed;
            m_restingSince.start();
            return false;
        }
        return m_restingSince.elapsed() >= 250;
    }

    // Light, then dark: the dark shot is taken once the compositor shows the new look.
    void screenshots(const QString& step) {
        MarluneAppearance::apply(QStringLiteral("light"));
        const QImage light = settledShot();
        QVERIFY(light.save(shotPath("task-page-" + step + "-light.png")));
        MarluneAppearance::apply(QStringLiteral("dark"));
        QImage dark;
        QTRY_VERIFY_WITH_TIMEOUT((dark = settledShot()) != light, 30000);
        QVERIFY(dark.save(shotPath("task-page-" + step + "-dark.png")));
        MarluneAppearance::apply(QStringLiteral("system"));
    }

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform");
        m_codex = codexBinary();
        if (m_codex.isEmpty())
            QSKIP("the pinned Codex CLI is not installed (scripts/bootstrap installs it)");
        QVERIFY(QFileInfo(testpaths::testBinDir(u"/atspi-tree")).isExecutable());
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QTRY_VERIFY_WITH_TIMEOUT(x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW")), 30000);

        // Three finished sessions of the mock model in one folder, read through the owner.
        const QString work = testsupport::testRoot() + QStringLiteral("/work");
        QVERIFY(QDir().mkpath(work));
        m_threads = mockModelThreads(3, work);
        m_model = std::make_unique<MockModelServer>();
        m_home = testsupport::testRoot() + QStringLiteral("/codex");
        writeCodexHome(m_home, m_threads, mockModelConfig(m_model->port(), work));
        qputenv("CODEX_HOME", QFile::encodeName(m_home));
        m_owner = startOwner(m_codex, m_home);
        QVERIFY(m_owner);
        Setting::codexCLIPath.set(m_codex);
        QVERIFY(ensureDataFolder().ok());
        QVERIFY(QFileInfo(appBridge()).isFile());

        // The island over the app's shared objects, with the pages the app gives it; the dictation and the
        // updater are idle stand-ins.
        CodexObserver& codex = CodexObserver::shared();
        m_controller = std::make_unique<MarluneIslandController>(
            codex, ChatBrowserState::shared(), IslandPlatform::system(), ResultPreview::shared());
        IslandViewServices services{.defaults = Defaults::standard(),
                                    .panel = m_controller->state(),
                                    .codex = codex,
                                    .voice = m_voice,
                                    .updates = m_updates,
                                    .settingsWindow = m_settingsWindow,
                                    .motion = MotionPreference::shared(),
                                    .links = noService,
                                    .drafts = ReplyDrafts::shared(),
                                    .tray = noService,
                                    .chats = ChatBrowserState::shared(),
                                    .music = noService,
                                    .updater = noService};
        m_context = std::make_unique<IslandViewContext>(services);
        IslandPageFactories pages;
        pages.task = AppTaskPage::make(m_replyVoice);
        pages.taskUpdate = AppTaskPage::update;
        installIslandViews(*m_controller, *m_context, pages);

        codex.start();
        QTRY_VERIFY_WITH_TIMEOUT(codex.hasSnapshot(), 60000);
        QVERIFY2(codex.errorText().isEmpty(), qPrintable(codex.errorText()));
        QTRY_VERIFY_WITH_TIMEOUT(desktop::compositorRunning(), 30000);
    }

    void cleanupTestCase() {
        if (m_controller)
            CodexObserver::shared().stop();
        m_context.reset();
        m_controller.reset();
        if (m_owner)
            m_owner->end();
        m_model.reset();
    }

    // The session browser of the sessions without a project, a click on a task's row: its page opens on
    // its stored answer.
    void opensATaskFromTheBrowser() {
        MarluneIslandController& c = controller();
        c.show(false);
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        TopicRail* rail = railView()->topicRail();
        testsupport::named<RailSegment>(rail, TopicRail::kProjectsName)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!rail->projectButtons().isEmpty(), 30000);
        ProjectButton* none = nullptr;
        for (ProjectButton* button : rail->projectButtons())
            if (button->projectID().isEmpty())
                none = button;
        QVERIFY(none);
        none->click();
        SessionBrowserView* browser =
            testsupport::named<SessionBrowserView>(body()->expandedContent(), "session-browser");
        QTRY_COMPARE_WITH_TIMEOUT(browser->rows().size(), int(m_threads.size()), 30000);

        // The newest session, the browser's first row; the panel grows to take the rows in on its own time.
        TaskRow* row = browser->rows().first();
        const auto found = std::find_if(m_threads.cbegin(), m_threads.cend(),
                                        [&](const FixtureThread& t) { return t.id == row->task().id; });
        QVERIFY(found != m_threads.cend());
        const FixtureThread& thread = *found;
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(row->openButton()), 30000);
        QVERIFY(desktop::clickAt(centreOf(row->openButton())));
        QTRY_VERIFY_WITH_TIMEOUT(panel().replyTask() && panel().replyTask()->id == thread.id, 30000);
        QVERIFY(taskPage());
        if (!editor())
            QSKIP("the island hosts no task page with a reply editor yet (TaskReplyView is not installed)");
        QTRY_VERIFY_WITH_TIMEOUT(shows(taskPage(), thread.answer), 30000);
        screenshots(QStringLiteral("before"));
    }

    // Another process finds the page's controls by name, and the editor's voice action.
    void accessibleTreeNamesThePage() {
        if (!editor())
            QSKIP("the island hosts no task page with a reply editor yet (TaskReplyView is not installed)");
        QList<atspitree::Node> tree;
        QTRY_VERIFY_WITH_TIMEOUT(!(tree = atspitree::read()).isEmpty(), 30000);
        const auto find = [&](const QString& name) {
            return std::find_if(tree.cbegin(), tree.cend(), [&](const atspitree::Node& node) {
                return node.name == name && node.showing;
            });
        };
        for (const QString& name : {QStringLiteral("返回任务列表"), QStringLiteral("更多操作"),
                                    QStringLiteral("在 Codex 中打开"), QStringLiteral("发送")})
            QVERIFY2(find(name) != tree.cend(), qPrintable(name + "\n" + atspitree::dump(tree)));
        const auto field = find(QStringLiteral("此会话的回复草稿"));
        QVERIFY2(field != tree.cend(), qPrintable(atspitree::dump(tree)));
        QVERIFY2(field->actions.contains(QStringLiteral("开始语音输入")),
                 qPrintable(field->actions.join(", ")));
    }

    // Typed with the keyboard and sent with Return: the model gets the reply once, the page says it was
    // sent and empties the field, the delivery is confirmed, and the new turn's answer arrives.
    void aReplyReachesTheModelAndItsAnswerArrives() {
        ReplyTextView* field = editor();
        if (!field)
            QSKIP("the island hosts no task page with a reply editor yet (TaskReplyView is not installed)");
        const QString threadID = panel().replyTask()->id;
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(field), 30000);
        QVERIFY(focusByClick(field));
        const QString text = QStringLiteral("Please tidy the lexer");
        QVERIFY(desktop::xdotool({"type", "--delay", "15", text}));
        QTRY_COMPARE_WITH_TIMEOUT(field->rawText(), text, 30000);
        QVERIFY(desktop::xdotool({"key", "Return"}));

        QTRY_VERIFY_WITH_TIMEOUT(shows(taskPage(), QStringLiteral("已发送")), 60000);
        QVERIFY(field->rawText().isEmpty());
        const std::optional<ReplyDelivery> sent = ReplyDrafts::shared().draft(threadID).delivery;
        QVERIFY(sent && sent->receipt);
        QCOMPARE(sent->receipt->state, QStringLiteral("confirmed"));
        QTRY_COMPARE_WITH_TIMEOUT(m_model->requestsFor(text), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(taskPage(), QStringLiteral("Mock answer to: ") + text), 30000);
        QCOMPARE(m_model->requestsFor(text), 1);
        screenshots(QStringLiteral("after"));
    }

    // The "最近" rows clicked in turn with the pointer, 20 clicks: each opens exactly its own task's page,
    // though every click re-renders the rail under it.
    void recentRowsOpenTheirTask() {
        TopicRail* rail = railView()->topicRail();
        QWidget* railWindow = controller().rail();
        QTRY_VERIFY_WITH_TIMEOUT(
            onScreen(testsupport::named<RailSegment>(rail, TopicRail::kRecentName), railWindow), 30000);
        QVERIFY(desktop::clickAt(centreOf(testsupport::named<RailSegment>(rail, TopicRail::kRecentName))));
        QTRY_VERIFY_WITH_TIMEOUT(!panel().projectRail(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(rail->rows().size(), int(m_threads.size()), 30000);
        QStringList ids;
        for (FollowedTopicRow* row : rail->rows())
            ids << row->inputs().task.id;
        for (int click = 0; click < 20; ++click) {
            // Down the list and back up again.
            const int n = int(ids.size());
            const QString id = ids.at((click / n) % 2 ? n - 1 - click % n : click % n);
            FollowedTopicRow* row = rail->row(id);
            QVERIFY(row);
            QTRY_VERIFY_WITH_TIMEOUT(
                onScreen(testsupport::named<AccessibleButton>(row, FollowedTopicRow::kMainName), railWindow),
                30000);
            QVERIFY(desktop::clickAt(
                centreOf(testsupport::named<AccessibleButton>(row, FollowedTopicRow::kMainName))));
            QTRY_VERIFY_WITH_TIMEOUT(panel().replyTask() && panel().replyTask()->id == id, 30000);
            QCOMPARE(m_context->lastOpened(), std::optional<QString>(id));
            auto* page = qobject_cast<TaskReplyView*>(taskPage());
            QVERIFY(page);
            QCOMPARE(page->arguments().task.id, id);
            QTRY_VERIFY_WITH_TIMEOUT(rail->row(id) && rail->row(id)->inputs().selected, 30000);
        }
    }

    // By keyboard (XTest keys): in the session browser Enter in the search field does nothing, Tab and
    // Shift+Tab go through "新建", close, the search field and the rows in reading order, Enter on a row opens
    // its task; in the task page Tab leaves the reply field with its text as typed, and Shift+Tab comes back
    // to it. The focus ring is shot in light and dark.
    void keyboard() {
        TopicRail* rail = railView()->topicRail();
        QTRY_VERIFY_WITH_TIMEOUT(
            onScreen(testsupport::named<RailSegment>(rail, TopicRail::kProjectsName), controller().rail()),
            30000);
        QVERIFY(desktop::clickAt(centreOf(testsupport::named<RailSegment>(rail, TopicRail::kProjectsName))));
        QTRY_VERIFY_WITH_TIMEOUT(panel().browsingTasks(), 30000);
        SessionBrowserView* browser =
            testsupport::named<SessionBrowserView>(body()->expandedContent(), "session-browser");
        QTRY_COMPARE_WITH_TIMEOUT(browser->rows().size(), int(m_threads.size()), 30000);
        QLineEdit* search = browser->searchField();
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(search), 30000);
        QVERIFY(focusByClick(search));
        const auto key = [](const char* name) { return desktop::xdotool({"key", name}); };
        // Submitting the search does nothing further: the browser stays (the keys arrive in order, so the
        // next one's effect shows the Return was handled).
        QVERIFY(key("Return"));
        QVERIFY(key("shift+Tab"));
        QTRY_VERIFY_WITH_TIMEOUT(browser->collapseButton()->hasFocus(), 30000);
        QVERIFY(panel().browsingTasks());
        QVERIFY(key("shift+Tab"));
        QTRY_VERIFY_WITH_TIMEOUT(browser->newButton()->hasFocus(), 30000);
        QVERIFY(key("Tab"));
        QTRY_VERIFY_WITH_TIMEOUT(browser->collapseButton()->hasFocus(), 30000);
        QVERIFY(key("Tab"));
        QTRY_VERIFY_WITH_TIMEOUT(search->hasFocus(), 30000);
        QVERIFY(key("Tab"));
        TaskRow* first = browser->rows().first();
        QTRY_VERIFY_WITH_TIMEOUT(first->openButton()->hasFocus(), 30000);
        QVERIFY(key("Tab"));
        TaskRow* second = browser->rows().at(1);
        // The reply above finished a turn of the newest session: when the app saw it run, its row holds a
        // completion reminder, whose clear button comes next in the order.
        QTRY_VERIFY_WITH_TIMEOUT(second->openButton()->hasFocus() ||
                                     (first->reminderButton() && first->reminderButton()->hasFocus()),
                                 5000);
        if (!second->openButton()->hasFocus()) {
            QVERIFY(key("Tab"));
            QTRY_VERIFY_WITH_TIMEOUT(second->openButton()->hasFocus(), 30000);
        }
        MarluneAppearance::apply(QStringLiteral("light"));
        const QImage light = settledShot();
        QVERIFY(light.save(shotPath("keyboard-focus-light.png")));
        MarluneAppearance::apply(QStringLiteral("dark"));
        QImage dark;
        QTRY_VERIFY_WITH_TIMEOUT((dark = settledShot()) != light, 30000);
        QVERIFY(dark.save(shotPath("keyboard-focus-dark.png")));
        MarluneAppearance::apply(QStringLiteral("system"));
        const QString id = second->task().id;
        QVERIFY(key("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(panel().replyTask() && panel().replyTask()->id == id, 30000);
        QVERIFY(!panel().browsingTasks());

        ReplyTextView* field = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((field = editor()) && onScreen(field), 30000);
        QVERIFY(focusByClick(field));
        const QString text = QStringLiteral("kept as typed");
        QVERIFY(desktop::xdotool({"type", "--delay", "15", text}));
        QTRY_COMPARE_WITH_TIMEOUT(field->rawText(), text, 30000);
        QVERIFY(key("Tab"));
        QTRY_VERIFY_WITH_TIMEOUT(!field->hasFocus(), 30000);
        QVERIFY(QApplication::focusWidget() && QApplication::focusWidget()->window() == controller().panel());
        QCOMPARE(field->rawText(), text);
        QVERIFY(key("shift+Tab"));
        QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), 30000);
        QCOMPARE(field->rawText(), text);
    }

    // A turn started by the user's own Codex session waits on an approval Codex gives only to that session: the
    // island counts the task as waiting, its page says what waits and offers to answer in the session; once the
    // session approves, the turn finishes and its answer arrives on the page. Last: its new thread adds a row the
    // tests above count.
    void aPendingApprovalShowsUntilTheSessionAnswers() {
        if (!editor())
            QSKIP("the island hosts no task page with a reply editor yet (TaskReplyView is not installed)");
        OwnerSession session(m_home);
        QVERIFY(session.connected());
        const QString threadID = session.startThread(testsupport::testRoot() + QStringLiteral("/work"));
        QVERIFY(!threadID.isEmpty());
        QVERIFY(!session.startTurn(threadID, QStringLiteral("RUN-EXEC please")).isEmpty());
        const QJsonObject request =
            session.takeRequest(QStringLiteral("item/commandExecution/requestApproval"));
        QVERIFY(!request.isEmpty());

        CodexObserver& codex = CodexObserver::shared();
        QTRY_COMPARE_WITH_TIMEOUT(codex.workingCountText(), QStringLiteral("1 个任务待回应"), 60000);
        TopicRail* rail = railView()->topicRail();
        testsupport::named<RailSegment>(rail, TopicRail::kRecentName)->click();
        QTRY_VERIFY_WITH_TIMEOUT(rail->row(threadID) && onScreen(rail->row(threadID), controller().rail()),
                                 10000);
        QCOMPARE(
            testsupport::named<ElidedLabel>(rail->row(threadID), FollowedTopicRow::kStatusName)->fullText(),
            QStringLiteral("待回应"));
        QVERIFY(desktop::clickAt(centreOf(rail->row(threadID))));
        QTRY_VERIFY_WITH_TIMEOUT(panel().replyTask() && panel().replyTask()->id == threadID, 30000);
        const QString waits =
            QStringLiteral("Codex 正在等待你批准一项操作，本轮在批准前暂停。要批准的内容只在原会话中显示。");
        QTRY_VERIFY_WITH_TIMEOUT(shows(taskPage(), waits), 30000);
        QVERIFY(shows(taskPage(), QStringLiteral("回原会话作答")));
        QVERIFY(shows(taskPage(), QStringLiteral("此类问题暂需在原会话确认")));
        // The panel grows to take the question in on its own time; the shots wait for it to show whole.
        const auto shownWhole = [&] {
            const QuestionBlockView* block = taskPage()->findChild<QuestionBlockView*>();
            return block && block->textView()->visibleRegion().boundingRect() == block->textView()->rect();
        };
        QTRY_VERIFY_WITH_TIMEOUT(shownWhole(), 30000);
        screenshots(QStringLiteral("pending-approval"));
        L10n::applyPreference(QStringLiteral("en"));
        QTRY_VERIFY_WITH_TIMEOUT(shows(taskPage(), QStringLiteral("Answer in original session")), 30000);
        QVERIFY(shows(taskPage(), QStringLiteral("Codex is waiting for you to approve an action")));
        QTRY_VERIFY_WITH_TIMEOUT(shownWhole(), 30000);
        screenshots(QStringLiteral("pending-approval-en"));
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QTRY_VERIFY_WITH_TIMEOUT(shows(taskPage(), waits), 30000);

        QVERIFY(session.respond(request.value(QStringLiteral("id")),
                                {{QStringLiteral("decision"), QStringLiteral("accept")}}));
        QTRY_VERIFY_WITH_TIMEOUT(shows(taskPage(), QStringLiteral("Mock answer to: RUN-EXEC please")), 60000);
        QVERIFY(!shows(taskPage(), waits));
        QVERIFY(!shows(taskPage(), QStringLiteral("回原会话作答")));
        QTRY_VERIFY_WITH_TIMEOUT(codex.workingCountText() != QStringLiteral("1 个任务待回应"), 30000);
    }
};

QTEST_MAIN(TestIslandTaskPageDesktop)
#include "test_island_task_page_desktop.moc"
