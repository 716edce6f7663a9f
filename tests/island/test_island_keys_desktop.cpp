// The island's keyboard on a real X server under openbox with xcompmgr (tests/with-desktop), its views over the
// fake bridge and XTest keys: F6 and Shift+F6 move the keyboard between the rail, the page, the artifact list
// and the preview, each window taking it in turn and giving it back on Escape; Enter on a rail row opens its
// task, on an artifact card its preview. Escape in the composer's open list, or in a menu, closes only that,
// also when each key comes a second time as a copy, as an accessibility bridge sends it; × on a failed web
// preview closes only the preview. Screenshots of the focused rail row and artifact card, light and dark, in
// both languages.

#include "../codex/ObserverFixture.h"
#include "DesktopSupport.h"

#include "content/PreviewArtifactColumn.h"
#include "content/PreviewWeb.h"
#include "content/ReplyArtifactCard.h"
#include "content/ResultPreviewPane.h"
#include "content/ResultPreviewPanel.h"
#include "content/ResultPreviewView.h"
#include "fakes/FakeFileReveal.h"
#include "fakes/FakeIslandServices.h"
#include "fakes/FakeMotionPreference.h"
#include "fakes/FakePasteBoard.h"
#include "fakes/FakeRelayServer.h"
#include "fakes/FakeUrlOpener.h"
#include "fakes/NamedControl.h"
#include "fakes/TestPaths.h"
#include "island/ExpandedContent.h"
#include "island/FollowedTopicRow.h"
#include "island/IslandViewContext.h"
#include "island/MarluneIslandView.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "island/SessionBrowserView.h"
#include "island/TopicRail.h"
#include "l10n/Localization.h"
#include "newchat/CodexNewChatComposer.h"
#include "platform/x11/X11WindowFocus.h"
#include "ui/MarluneAppearance.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <utility>
#include <vector>

using desktop::clickAt;
using desktop::xdotool;

namespace {

const QString kProject = QStringLiteral("proj-1");
const QString kTask1 = QStringLiteral("019a0000-0000-7000-8000-0000000000c1");
const QString kTask2 = QStringLiteral("019a0000-0000-7000-8000-0000000000c2");
const QString kTask3 = QStringLiteral("019a0000-0000-7000-8000-0000000000c3");

QString shotPath(const QString& name) {
    QDir().mkpath(testpaths::screenshotDir());
    return testpaths::screenshotDir(u"/") + name;
}

QJsonObject answer(const QJsonValue& stdoutValue) {
    return QJsonObject{{"stdout", stdoutValue}};
}

QJsonObject chatOptions() {
    QJsonArray models;
    for (const QString& id : {QStringLiteral("gpt-a"), QStringLiteral("gpt-b")})
        models.append(QJsonObject{
            {"model", id},
            {"displayName", id.toUpper()},
            {"defaultReasoningEffort", "medium"},
            {"supportedReasoningEfforts", QJsonArray{QJsonObject{{"reasoningEffort", "low"}},
                                                     QJsonObject{{"reasoningEffort", "medium"}}}}});
    return QJsonObject{
        {"projects", QJsonArray{QJsonObject{{"id", kProject}, {"name", "Repo"}, {"roots", QJsonArray()}}}},
        {"models", models},
        {"model", "gpt-a"},
        {"effort", "medium"},
        {"branches", QJsonArray{"main"}},
        {"branch", "main"},
        {"environments", QJsonArray()}};
}

// Two blocks of an answer as the turn's artifacts.
QList<ReplyArtifact> twoArtifacts() {
    QList<ReplyArtifact> artifacts;
    for (const QString& code : {QStringLiteral("cmake --build build"), QStringLiteral("ctest -R island")}) {
        ReplyMarkdown::Block block;
        block.text = {ReplyRun::plain(code)};
        block.code = true;
        ReplyArtifact artifact;
        artifact.block = block;
        artifacts << artifact;
    }
    return artifacts;
}

bool key(const char* name) {
    return xdotool({"key", name});
}

// The global centre of a widget, where a user would click it.
QPoint centreOf(const QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// What Qt's accessibility bridge does with the keys while the registry has listeners: its application filter
// takes each key the platform delivers (a press or a release) where it first arrives and, once the registry has
// answered, posts a copy there, made without the original's time and so not spontaneous either. The answer may
// come at once or only after the next key was offered to its window. Installed after the island's filter it sees
// every key first; installed before, only what the island let through.
class KeyResender : public QObject {
public:
    enum class Mode { Off, AtOnce, AfterTheNextKey };
    void setMode(Mode mode) {
        m_mode = mode;
        m_held.clear();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (m_mode == Mode::Off || !event->spontaneous())
            return false;
        if (type == QEvent::ShortcutOverride && watched->isWindowType())
            for (auto& [target, copy] : std::exchange(m_held, {}))
                if (target)
                    QCoreApplication::postEvent(target, copy.release());
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        auto copy = std::make_unique<QKeyEvent>(type, key->key(), key->modifiers(), key->nativeScanCode(),
                                                key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                                                key->isAutoRepeat(), key->count());
        if (m_mode == Mode::AtOnce)
            QCoreApplication::postEvent(watched, copy.release());
        else
            m_held.emplace_back(watched, std::move(copy));
        return true;
    }

private:
    Mode m_mode = Mode::Off;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QKeyEvent>>> m_held;
};

// How the keys come: once, or taken and sent again by a filter before or after the island's.
const char* const kResends[] = {"once", "resent first", "resent first after the next key",
                                "resent after the island"};

} // namespace

class TestIslandKeysDesktop : public QObject {
    Q_OBJECT
    FakeApp m_app;
    std::unique_ptr<DesktopIsland> m_island;
    FakeIslandVoice m_voice;
    FakeIslandUpdates m_updates;
    FakeSettingsWindow m_settingsWindow;
    FakeMotionPreference m_motion{true};
    FakeUrlOpener m_opener;
    FakeFileReveal m_reveal;
    FakePasteBoard m_pasteBoard;
    std::unique_ptr<IslandViewContext> m_context;
    KeyResender m_resentFirst;
    KeyResender m_resentAfterIsland;

    MarluneIslandController& controller() { return *m_island->controller; }
    MarlunePanelState& panel() { return controller().state(); }
    ResultPreview& preview() { return m_island->preview; }
    MarluneIslandView* body() { return qobject_cast<MarluneIslandView*>(controller().content()); }
    TopicRail* rail() { return qobject_cast<MarluneIslandView*>(controller().railContent())->topicRail(); }
    QWidget* focus() const { return QApplication::focusWidget(); }
    bool inWindow(const QWidget* window) const { return focus() && focus()->window() == window; }
    bool xFocusOn(const QWidget* window) const {
        return window && X11WindowFocus::inputFocus() == quintptr(window->winId());
    }

    // The island's windows and the preview as the compositor shows them, once two grabs in a row agree.
    QImage settledShot() {
        QScreen* screen = QGuiApplication::primaryScreen();
        const auto area = [&] {
            QRect united;
            for (QWidget* window :
                 {static_cast<QWidget*>(controller().panel()), static_cast<QWidget*>(controller().rail()),
                  static_cast<QWidget*>(preview().panel())})
                if (window && window->isVisible())
                    united |= window->frameGeometry();
            return united.adjusted(-16, -8, 16, 16) & screen->geometry();
        };
        QImage previous;
        QImage shot;
        // A shot that never settles is kept as it is: it is for looking at.
        (void)QTest::qWaitFor(
            [&] {
                previous = shot;
                shot = screen->grabWindow(0).toImage().copy(area());
                return shot == previous;
            },
            5000);
        return shot;
    }

    // Light and dark, Chinese and English: each shot once the compositor shows the new look.
    void screenshots(const QString& name) {
        QImage last;
        for (const QString& language : {QStringLiteral("zh-Hans"), QStringLiteral("en")}) {
            L10n::applyPreference(language);
            for (const QString& scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
                MarluneAppearance::apply(scheme);
                QImage shot;
                QTRY_VERIFY_WITH_TIMEOUT((shot = settledShot()) != last, 10000);
                QVERIFY(shot.save(shotPath(name + "-" + language + "-" + scheme + ".png")));
                last = shot;
            }
        }
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        MarluneAppearance::apply(QStringLiteral("system"));
    }

    // Opens the island on the first task's page with the keyboard in the panel.
    void openOnATask() {
        MarluneIslandController& c = controller();
        if (!panel().expanded())
            c.show(false);
        panel().setProjectRail(false);
        panel().openTopic(m_island->codex->tasks().first());
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        QTRY_VERIFY2_WITH_TIMEOUT(xFocusOn(c.panel()) && inWindow(c.panel()), qPrintable(focusReport()),
                                  10000);
    }
    // The island collapses and the other application has the keyboard again, as this application knows too (Qt
    // waits a moment for a focus of its own before it lets go: an island opened again within it would find no
    // window of its active).
    void collapsesToTheOtherApplication() {
        QTRY_VERIFY_WITH_TIMEOUT(!panel().expanded(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(X11WindowFocus::inputFocus(), m_app.window, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::focusWindow(), 5000);
    }
    // Turns on the resender a row names.
    void resend(const QString& how) {
        m_resentFirst.setMode(how == QLatin1String("resent first") ? KeyResender::Mode::AtOnce
                              : how == QLatin1String("resent first after the next key")
                                  ? KeyResender::Mode::AfterTheNextKey
                                  : KeyResender::Mode::Off);
        m_resentAfterIsland.setMode(how == QLatin1String("resent after the island")
                                        ? KeyResender::Mode::AtOnce
                                        : KeyResender::Mode::Off);
    }
    // A key that does nothing here (Shift), for the copies of the keys before it that wait for a next one.
    bool nextKey() { return key("shift"); }
    // Where the keyboard is, for a failure's message.
    QString focusReport() const {
        QString text;
        QDebug(&text) << "X focus" << X11WindowFocus::inputFocus() << "focus" << focus() << "active"
                      << QApplication::activeWindow() << "popup" << QApplication::activePopupWidget()
                      << "focus window" << QGuiApplication::focusWindow();
        return text;
    }

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform");
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QTRY_VERIFY_WITH_TIMEOUT(x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(desktop::compositorRunning(), 10000);
        bridgefixture::setScenario(
            {{"--new-options", answer(chatOptions())},
             {"--projects",
              answer(QJsonArray{QJsonObject{{"id", kProject}, {"name", "Repo"}, {"roots", QJsonArray()}}})},
             {"--browse-chats", answer(QJsonObject{{"threads", QJsonArray()}})}});

        // Another application has the keyboard before the island opens.
        m_app.send("geometry 300 560 400 120");
        m_app.send("show");
        QTRY_VERIFY_WITH_TIMEOUT(m_app.window != 0, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(X11WindowFocus::inputFocus(), m_app.window, 10000);

        m_island = std::make_unique<DesktopIsland>(QStringLiteral("keys"));
        qApp->installEventFilter(&m_resentAfterIsland);
        MarluneIslandController& c = m_island->start();
        qApp->installEventFilter(&m_resentFirst);
        IslandViewServices services{.defaults = *m_island->defaults,
                                    .panel = c.state(),
                                    .codex = *m_island->codex,
                                    .voice = m_voice,
                                    .updates = m_updates,
                                    .settingsWindow = m_settingsWindow,
                                    .motion = m_motion,
                                    .links = noService,
                                    .drafts = noService,
                                    .tray = noService,
                                    .chats = *m_island->chats,
                                    .music = noService,
                                    .updater = noService};
        m_context = std::make_unique<IslandViewContext>(services);
        IslandPageFactories pages;
        pages.composer = [this](const ComposerPageArguments& page) -> QWidget* {
            return new CodexNewChatComposer(page, *m_island->chats);
        };
        installIslandViews(c, *m_context, pages);
        ResultPreview& shown = preview();
        connect(&shown, &ResultPreview::panelChanged, this, [this, &shown] {
            if (ResultPreviewPanel* panel = shown.panel())
                panel->setContentView(new ResultPreviewView(shown, m_opener, m_reveal, m_pasteBoard));
        });
        const double now = Clock::shared().now();
        m_island->codex->refresh(fixedRead(SnapshotFixture(
            now, {taskJson(kTask1, "finished", {{"name", "整理词法分析器"}, {"startedAt", now}}),
                  taskJson(kTask2, "finished", {{"name", "Island keyboard"}, {"startedAt", now - 1}}),
                  taskJson(kTask3, "working", {{"name", "预览的关闭按钮"}, {"startedAt", now - 2}})})));
        QTRY_COMPARE_WITH_TIMEOUT(m_island->codex->tasks().size(), 3, 10000);
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
    }

    void cleanup() { resend(QString()); }

    void cleanupTestCase() {
        m_context.reset();
        m_island.reset();
    }

    // Shift+F6 from the page reaches the rail's first control; Tab goes down to a row, ringed; Enter opens its
    // task. F6 goes on to the page, then to the artifact list's first card (the preview's window takes the
    // keyboard), Tab to the next card, Enter opens it in the preview; F6 reaches the preview and wraps around
    // to the rail. Escape collapses the island from the rail and the keyboard goes back to the other
    // application.
    void f6MovesBetweenThePanes() {
        MarluneIslandController& c = controller();
        openOnATask();
        if (QTest::currentTestFailed())
            return;
        preview().updateArtifacts(twoArtifacts(), QStringLiteral("keys:thread:turn"));
        QTRY_VERIFY_WITH_TIMEOUT(preview().panel() && preview().panel()->isVisible(), 10000);
        PreviewArtifactColumn* column = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((column = preview().panel()->findChild<PreviewArtifactColumn*>()) &&
                                     column->cards().size() == 2,
                                 10000);
        // The list came without the keyboard.
        QVERIFY(xFocusOn(c.panel()));
        QTRY_VERIFY_WITH_TIMEOUT(rail()->isVisible() && rail()->rows().size() == 3, 10000);

        QVERIFY(key("shift+F6"));
        QTRY_VERIFY_WITH_TIMEOUT(xFocusOn(c.rail()), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            focus(), static_cast<QWidget*>(testsupport::named<RailSegment>(rail(), TopicRail::kRecentName)),
            10000);
        // The segment, which paints its own face, is ringed in the accent colour as every button is.
        const QImage ringed =
            testsupport::named<RailSegment>(rail(), TopicRail::kRecentName)->grab().toImage();
        const QColor accent = testsupport::named<RailSegment>(rail(), TopicRail::kRecentName)
                                  ->palette()
                                  .color(QPalette::Highlight);
        const QColor edge = ringed.pixelColor(1, ringed.height() / 2);
        QVERIFY2(qAbs(edge.redF() - accent.redF()) < 0.1f && qAbs(edge.greenF() - accent.greenF()) < 0.1f &&
                     qAbs(edge.blueF() - accent.blueF()) < 0.1f,
                 qPrintable(edge.name() + QStringLiteral(" against ") + accent.name()));
        FollowedTopicRow* row = rail()->row(kTask2);
        QVERIFY(row);
        for (int step = 0;
             step < 8 && focus() != testsupport::named<AccessibleButton>(row, FollowedTopicRow::kMainName);
             ++step) {
            QWidget* before = focus();
            QVERIFY(key("Tab"));
            QTRY_VERIFY_WITH_TIMEOUT(focus() != before, 5000);
        }
        QCOMPARE(focus(), static_cast<QWidget*>(
                              testsupport::named<AccessibleButton>(row, FollowedTopicRow::kMainName)));
        screenshots(QStringLiteral("keys-rail-row"));
        QVERIFY(key("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(panel().replyTask() && panel().replyTask()->id == kTask2, 10000);

        QVERIFY(key("F6"));
        QTRY_VERIFY_WITH_TIMEOUT(xFocusOn(c.panel()) && inWindow(c.panel()), 10000);
        QVERIFY(body()->expandedContent()->isAncestorOf(focus()));
        QVERIFY(key("F6"));
        QTRY_VERIFY_WITH_TIMEOUT(xFocusOn(preview().panel()), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(focus(), static_cast<QWidget*>(column->cards().first()), 10000);
        screenshots(QStringLiteral("keys-artifact-card"));
        QVERIFY(key("Tab"));
        ReplyArtifactCard* second = column->cards().at(1);
        QTRY_COMPARE_WITH_TIMEOUT(focus(), static_cast<QWidget*>(second), 5000);
        QVERIFY(key("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(preview().selectedArtifact() == second->artifact() && preview().markdown(),
                                 10000);

        QVERIFY(key("F6"));
        ResultPreviewPane* pane = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((pane = preview().panel()->findChild<ResultPreviewPane*>()) && focus() &&
                                     pane->isAncestorOf(focus()),
                                 10000);
        QVERIFY(xFocusOn(preview().panel()));
        QVERIFY(key("F6"));
        QTRY_VERIFY_WITH_TIMEOUT(
            xFocusOn(c.rail()) && focus() == testsupport::named<RailSegment>(rail(), TopicRail::kRecentName),
            10000);
        QVERIFY(key("shift+F6"));
        QTRY_VERIFY_WITH_TIMEOUT(xFocusOn(preview().panel()) && pane->isAncestorOf(focus()), 10000);
        // The preview goes while it has the keyboard (the page moved to a turn without results): the panel
        // takes the keyboard back.
        preview().close(true);
        QTRY_VERIFY2_WITH_TIMEOUT(xFocusOn(c.panel()) && inWindow(c.panel()), qPrintable(focusReport()),
                                  10000);
        QVERIFY(key("shift+F6"));
        QTRY_VERIFY_WITH_TIMEOUT(xFocusOn(c.rail()) && rail()->isAncestorOf(focus()), 10000);

        QVERIFY(key("Escape"));
        collapsesToTheOtherApplication();
    }

    // Escape with the composer's model or effort list open closes only the list; the next Escape collapses the
    // island.
    void escapeInAComposerListClosesOnlyTheList_data() {
        QTest::addColumn<bool>("effort");
        QTest::addColumn<QString>("resent");
        for (const bool effort : {false, true})
            for (const char* resent : kResends)
                QTest::addRow("%s, %s", effort ? "effort" : "model", resent)
                    << effort << QString::fromLatin1(resent);
    }
    void escapeInAComposerListClosesOnlyTheList() {
        QFETCH(bool, effort);
        QFETCH(QString, resent);
        resend(resent);
        MarluneIslandController& c = controller();
        c.show(false);
        panel().browseProject(kProject);
        SessionBrowserView* browser =
            testsupport::named<SessionBrowserView>(body()->expandedContent(), "session-browser");
        QTRY_VERIFY_WITH_TIMEOUT(browser->isVisible(), 10000);
        browser->newButton()->click();
        CodexNewChatComposer* composer = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (composer = qobject_cast<CodexNewChatComposer*>(body()->expandedContent()->composer())), 10000);
        QComboBox* picker = effort ? testsupport::named<QComboBox>(*composer, "composer-effort")
                                   : testsupport::named<QComboBox>(*composer, "composer-model");
        QTRY_VERIFY_WITH_TIMEOUT(picker->isVisible() && picker->isEnabled() && picker->count() >= 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(xFocusOn(c.panel()), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(desktop::serverGeometry(c.panel()->winId())
                                     .contains(QRect(picker->mapToGlobal(QPoint()), picker->size())),
                                 10000);
        QVERIFY(clickAt(centreOf(picker)));
        QTRY_VERIFY_WITH_TIMEOUT(picker->view()->isVisible(), 10000);
        QVERIFY(key("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(!picker->view()->isVisible(), 5000);
        // A key after it, once seen, shows the Escape was handled whole.
        QWidget* before = focus();
        QVERIFY(key("Tab"));
        QVERIFY(nextKey());
        QTRY_VERIFY_WITH_TIMEOUT(focus() != before, 5000);
        QVERIFY(panel().expanded());
        QVERIFY(panel().creatingChat());
        QVERIFY(key("Escape"));
        collapsesToTheOtherApplication();
        panel().setCreatingChat(false);
    }

    // Escape in a menu of this application that is not the island's (the tray's) closes only the menu; the next
    // Escape on the island collapses it, as does each one after.
    void escapeInAMenuClosesOnlyTheMenu_data() {
        QTest::addColumn<QString>("resent");
        for (const char* resent : kResends)
            QTest::newRow(resent) << QString::fromLatin1(resent);
    }
    void escapeInAMenuClosesOnlyTheMenu() {
        QFETCH(QString, resent);
        MarluneIslandController& c = controller();
        openOnATask();
        if (QTest::currentTestFailed())
            return;
        resend(resent);
        QMenu menu;
        menu.addAction(QStringLiteral("Marlune"));
        menu.popup(QPoint(40, 40));
        QTRY_VERIFY_WITH_TIMEOUT(menu.isVisible() && QApplication::activePopupWidget() == &menu, 10000);
        QVERIFY(key("Escape"));
        QVERIFY(nextKey());
        QTRY_VERIFY_WITH_TIMEOUT(!menu.isVisible(), 5000);
        QVERIFY(panel().expanded());
        QTRY_VERIFY2_WITH_TIMEOUT(xFocusOn(c.panel()), qPrintable(focusReport()), 10000);
        QVERIFY(key("Escape"));
        collapsesToTheOtherApplication();
        openOnATask();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(key("Escape"));
        collapsesToTheOtherApplication();
    }

    // Another application takes the keyboard while the island stays open: a click on the island's body takes
    // it back, for the window clicked (the page, the rail), and Escape then gives it to that application again.
    void clickOnTheBodyTakesTheKeyboardBack() {
        MarluneIslandController& c = controller();
        openOnATask();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(rail()->isVisible(), 10000);
        const std::pair<QWidget*, QWidget*> clicks[] = {
            {c.panel(), body()->expandedContent()},
            {c.rail(), testsupport::named<RailSegment>(rail(), TopicRail::kRecentName)}};
        for (const auto& [window, target] : clicks) {
            QVERIFY(xdotool({"windowactivate", QString::number(m_app.window)}));
            QTRY_COMPARE_WITH_TIMEOUT(X11WindowFocus::inputFocus(), m_app.window, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeWindow(), 10000);
            QVERIFY(panel().expanded());
            QVERIFY(clickAt(centreOf(target)));
            QTRY_VERIFY2_WITH_TIMEOUT(xFocusOn(window) && inWindow(window), qPrintable(focusReport()), 10000);
        }
        QVERIFY(key("Escape"));
        collapsesToTheOtherApplication();
    }

    // A web page whose download fails, and one whose page process cannot start, each shown with the page open:
    // its × closes the preview and nothing else.
    void closingAFailedWebPreviewKeepsTheIsland_data() {
        QTest::addColumn<bool>("downloads");
        QTest::newRow("download fails") << false;
        QTest::newRow("page process fails") << true;
    }
    void closingAFailedWebPreviewKeepsTheIsland() {
        QFETCH(bool, downloads);
        FakeRelayServer server;
        QVERIFY(server.listen());
        FakeRelayServer::Response page(200, "<html><body><h1>Marlune</h1></body></html>");
        page.contentType = "text/html";
        server.on("GET", "/page.html", page);
        QString url = server.endpoint() + QStringLiteral("/page.html");
        if (!downloads) {
            // A port nobody listens on.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QStringLiteral("http://127.0.0.1:%1/page.html").arg(closed.serverPort());
        }
        MarluneIslandController& c = controller();
        openOnATask();
        if (QTest::currentTestFailed())
            return;
        const QString task = panel().replyTask()->id;
        preview().show(*ReplyResource::make(QUrl(url), QString(), QString(), false));
        QTRY_VERIFY_WITH_TIMEOUT(preview().panel() && preview().panel()->isVisible(), 10000);
        ResultPreviewPane* pane = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((pane = preview().panel()->findChild<ResultPreviewPane*>()), 10000);
        if (downloads) {
            // No page process beside the test: the page's fallback shows.
            PreviewWeb* web = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((web = pane->findChild<PreviewWeb*>()) && web->showsFallback(), 20000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(preview().error(), 20000);
        }
        QAbstractButton* close = testsupport::named<QAbstractButton>(pane, "preview-close");
        QTRY_VERIFY_WITH_TIMEOUT(close->isVisible() &&
                                     desktop::serverGeometry(preview().panel()->winId())
                                         .contains(QRect(close->mapToGlobal(QPoint()), close->size())),
                                 10000);
        QVERIFY(clickAt(centreOf(close)));
        QTRY_VERIFY_WITH_TIMEOUT(!preview().panel(), 10000);
        // The panel has the keyboard again once the click is handled whole.
        QTRY_VERIFY_WITH_TIMEOUT(xFocusOn(c.panel()) && inWindow(c.panel()), 10000);
        QVERIFY(panel().expanded());
        QCOMPARE(panel().replyTask()->id, task);
        QVERIFY(c.panel()->isVisible());
        QVERIFY(key("Escape"));
        collapsesToTheOtherApplication();
    }
};

QTEST_MAIN(TestIslandKeysDesktop)
#include "test_island_keys_desktop.moc"
