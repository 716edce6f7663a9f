// The island as the app builds it (its three hostings, the app's stand-ins for the updater, the dictation and
// the settings window), on a desktop with openbox and xcompmgr and an accessibility bus, reading a hand-made
// CODEX_HOME through the app's own bridge and the pinned Codex CLI: the tasks it lists, the accessible tree
// another process reads over AT-SPI, screenshots in light and dark, and a turn the Codex owner runs with a
// mock model, counted while it runs and announced when it finishes.

#include "AccessibleTree.h"
#include "DesktopSupport.h"
#include "TextChecks.h"

#include "fakes/FakeCodexLauncher.h"
#include "fakes/FakeIslandServices.h"
#include "fakes/NamedControl.h"
#include "fakes/TestPaths.h"
#include "island/CompletionNoticeView.h"
#include "island/ExpandedContent.h"
#include "island/FollowedTopicRow.h"
#include "island/IslandCompletionNotice.h"
#include "island/IslandHeaders.h"
#include "island/IslandRows.h"
#include "island/IslandViewContext.h"
#include "island/MarluneIslandView.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "island/QuickSettingsView.h"
#include "island/SessionBrowserView.h"
#include "island/TaskRow.h"
#include "island/TopicRail.h"
#include "l10n/Localization.h"
#include "newchat/ChatBrowserState.h"
#include "platform/DataFolder.h"
#include "platform/MotionPreference.h"
#include "platform/codex/CodexCliLocator.h"
#include "tools/marlune-codex/CodexFixture.h"
#include "tools/marlune-codex/MockModelServer.h"
#include "ui/AccessibleButton.h"
#include "ui/IslandSettings.h"
#include "ui/MarluneAppearance.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QUuid>

#include <algorithm>
#include <memory>

using namespace codexfixture;

namespace {

QString shotPath(const QString& name) {
    QDir().mkpath(testpaths::screenshotDir());
    return testpaths::screenshotDir(u"/") + name;
}

} // namespace

class TestIslandCodexDesktop : public QObject {
    Q_OBJECT
    QString m_codex;
    QString m_work;
    QString m_home;
    QList<FixtureThread> m_threads;
    std::unique_ptr<MockModelServer> m_model;
    std::unique_ptr<ChildProcess> m_owner;
    std::unique_ptr<DesktopIsland> m_island;
    IdleVoice m_voice;
    NoUpdates m_updates;
    FakeSettingsWindow m_settingsWindow;
    std::unique_ptr<IslandViewContext> m_context;

    MarluneIslandController& controller() { return *m_island->controller; }
    MarlunePanelState& panel() { return controller().state(); }
    MarluneIslandView* body() { return qobject_cast<MarluneIslandView*>(controller().content()); }
    MarluneIslandView* railView() { return qobject_cast<MarluneIslandView*>(controller().railContent()); }

    // The fixture's threads as the island should list them: all but sub-agents.
    QList<FixtureThread> topLevelThreads() const {
        QList<FixtureThread> out;
        for (const FixtureThread& t : m_threads)
            if (t.parentId.isEmpty())
                out << t;
        return out;
    }

    // As Codex names and reports a fixture thread: an unnamed one by its prompt; only a completed last turn
    // is finished.
    static QString nameOf(const FixtureThread& thread) {
        return thread.name.isEmpty() ? thread.prompt : thread.name;
    }
    // A failed turn is named a failure from the poll's own answer, before any page is opened.
    static TaskStatus::State stateOf(const FixtureThread& thread) {
        switch (thread.end) {
        case FixtureThread::End::Completed:
            return TaskStatus::State::Finished;
        case FixtureThread::End::Failed:
            return TaskStatus::State::Failed;
        default:
            return TaskStatus::State::Interrupted;
        }
    }
    static QString railStatusOf(const FixtureThread& thread) {
        switch (thread.end) {
        case FixtureThread::End::Completed:
            return QStringLiteral("已完成");
        case FixtureThread::End::Failed:
            return QStringLiteral("本轮失败，展开查看");
        default:
            return QStringLiteral("本轮已中断，展开查看");
        }
    }
    static QString listStatusOf(const FixtureThread& thread) {
        switch (thread.end) {
        case FixtureThread::End::Completed:
            return QStringLiteral("已完成");
        case FixtureThread::End::Failed:
            return QStringLiteral("本轮失败");
        default:
            return QStringLiteral("本轮已中断");
        }
    }

    // The island's windows as the compositor shows them, once two grabs in a row agree (windows that grow
    // or move take a few ticks) and the island is drawn.
    QImage settledShot() {
        QScreen* screen = QGuiApplication::primaryScreen();
        const auto islandArea = [&] {
            QRect area;
            for (QWidget* window :
                 {static_cast<QWidget*>(controller().header()), static_cast<QWidget*>(controller().panel()),
                  static_cast<QWidget*>(controller().rail()),
                  static_cast<QWidget*>(controller().completionPanel())})
                if (window && window->isVisible())
                    area |= window->frameGeometry();
            return area.adjusted(-16, -8, 16, 16) & screen->geometry();
        };
        const auto drawn = [](const QImage& image) {
            const QRgb corner = image.pixel(0, 0);
            for (int y = 0; y < image.height(); y += 2)
                for (int x = 0; x < image.width(); x += 2)
                    if (image.pixel(x, y) != corner)
                        return true;
            return false;
        };
        QImage previous;
        QImage shot;
        // A shot that never settles is kept as it is: it is for looking at.
        (void)QTest::qWaitFor(
            [&] {
                previous = shot;
                shot = screen->grabWindow(0).toImage().copy(islandArea());
                return shot == previous && drawn(shot);
            },
            5000);
        return shot;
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

        // Five sessions in one folder that is no Codex project: completed, failed, aborted, still open,
        // completed; two of them named.
        m_work = testsupport::testRoot() + QStringLiteral("/work/parser");
        QVERIFY(QDir().mkpath(m_work));
        m_threads = standardThreads(5);
        // Two long names, in English (with descenders) and in Chinese.
        m_threads[1].name = QStringLiteral(
            "Investigate the flaky typography regression in the nightly sidebar build (gjpqy)");
        m_threads[2].name =
            QStringLiteral("整理发布说明并核对每一个平台的安装包签名与校验和，然后更新用户文档");
        // Written in the last minutes: their rate limits reset in the future, so the quota shows.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (int i = 0; i < m_threads.size(); ++i) {
            m_threads[i].cwd = m_work;
            m_threads[i].mtime = now - 600 + i * 60;
            m_threads[i].provider = QStringLiteral("mock"); // a new turn goes to the mock model
        }
        m_model = std::make_unique<MockModelServer>();
        m_home = testsupport::testRoot() + QStringLiteral("/codex");
        writeCodexHome(m_home, m_threads, mockModelConfig(m_model->port(), m_work));
        qputenv("CODEX_HOME", QFile::encodeName(m_home));
        // Three projects without sessions, two of them with long names.
        {
            StdioAppServer server(m_codex, m_home);
            const QStringList names{
                QStringLiteral("桌面伴侣发布工程：安装包签名、校验和与多平台发布说明的整理"),
                QStringLiteral("Marlune release engineering: signing, packaging and typography (gjpqy)"),
                QStringLiteral("Parser")};
            for (int i = 0; i < names.size(); ++i) {
                const QString root = testsupport::testRoot() + QStringLiteral("/projects/%1").arg(i);
                QVERIFY(QDir().mkpath(root));
                const QJsonObject created = server.call(
                    QStringLiteral("project/create"),
                    {{QStringLiteral("name"), names[i]},
                     {QStringLiteral("roots"), QJsonArray{QJsonObject{{QStringLiteral("path"), root}}}},
                     {QStringLiteral("idempotencyKey"), QStringLiteral("long-%1").arg(i)}});
                QVERIFY2(created.contains(QStringLiteral("result")),
                         QJsonDocument(created).toJson().constData());
            }
        }
        // A Codex owner confirms the threads' states (without one they read as stored, "unknown").
        m_owner = startOwner(m_codex, m_home);
        QVERIFY(m_owner);
        Setting::codexCLIPath.set(m_codex);

        QVERIFY(ensureDataFolder().ok());
        // The app's own bridge, from beside the running executable, with the configured Codex CLI.
        QVERIFY(QFileInfo(appBridge()).isFile());
        m_island = std::make_unique<DesktopIsland>(QStringLiteral("codex-desktop"), CodexBridge{});
        MarluneIslandController& c = m_island->start();
        IslandViewServices services{.defaults = *m_island->defaults,
                                    .panel = c.state(),
                                    .codex = *m_island->codex,
                                    .voice = m_voice,
                                    .updates = m_updates,
                                    .settingsWindow = m_settingsWindow,
                                    .motion = MotionPreference::shared(),
                                    .links = noService,
                                    .drafts = noService,
                                    .tray = noService,
                                    .chats = *m_island->chats,
                                    .music = noService,
                                    .updater = noService};
        m_context = std::make_unique<IslandViewContext>(services);
        installIslandViews(c, *m_context);

        m_island->codex->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_island->codex->hasSnapshot(), 60000);
        QVERIFY2(m_island->codex->errorText().isEmpty(), qPrintable(m_island->codex->errorText()));
    }

    void cleanupTestCase() {
        if (m_island && m_island->codex)
            m_island->codex->stop();
        m_context.reset();
        if (m_island)
            m_island->controller.reset();
        m_island.reset();
        if (m_owner)
            m_owner->end();
        m_model.reset();
    }

    // The recent rail lists the fixture's sessions by name with their state; the session browser of the
    // sessions without a project lists them as task rows, newest first.
    void listsTheFixturesTasks() {
        MarluneIslandController& c = controller();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        c.show(false);
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        TopicRail* rail = railView()->topicRail();
        const QList<FixtureThread> expected = topLevelThreads();
        QTRY_COMPARE_WITH_TIMEOUT(rail->rows().size(), int(expected.size()), 10000);
        for (const FixtureThread& thread : expected) {
            FollowedTopicRow* row = rail->row(thread.id);
            QVERIFY2(row, qPrintable(thread.id));
            QCOMPARE(testsupport::named<ClampedText>(row, FollowedTopicRow::kNameName)->text(),
                     nameOf(thread));
            QCOMPARE(row->inputs().state, stateOf(thread));
            QCOMPARE(testsupport::named<ElidedLabel>(row, FollowedTopicRow::kStatusName)->fullText(),
                     railStatusOf(thread));
            QCOMPARE(testsupport::named<AccessibleButton>(row, FollowedTopicRow::kMainName)->accessibleName(),
                     QStringLiteral("切换话题：") + nameOf(thread));
        }

        testsupport::named<RailSegment>(rail, TopicRail::kProjectsName)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!rail->projectButtons().isEmpty(), 30000);
        ProjectButton* none = nullptr;
        for (ProjectButton* button : rail->projectButtons())
            if (button->projectID().isEmpty())
                none = button;
        QVERIFY(none);
        QCOMPARE(none->name(), QStringLiteral("无项目"));
        none->click();
        SessionBrowserView* browser =
            testsupport::named<SessionBrowserView>(body()->expandedContent(), "session-browser");
        QTRY_VERIFY_WITH_TIMEOUT(browser->active(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(browser->rows().size(), int(expected.size()), 30000);
        const QList<TaskRow*> rows = browser->rows();
        for (int i = 0; i < rows.size(); ++i) {
            const FixtureThread& thread = expected.at(expected.size() - 1 - i);
            QCOMPARE(rows[i]->task().id, thread.id);
            QCOMPARE(rows[i]->title(), nameOf(thread));
            QCOMPARE(TaskStatus::shown(rows[i]->task(), *m_island->codex), stateOf(thread));
            QCOMPARE(rows[i]->status(), listStatusOf(thread));
        }
    }

    // Another process reading the accessible tree finds each task row by its name.
    void accessibleTreeNamesEachRow() {
        SessionBrowserView* browser =
            testsupport::named<SessionBrowserView>(body()->expandedContent(), "session-browser");
        QVERIFY(!browser->rows().isEmpty());
        QList<atspitree::Node> tree;
        QTRY_VERIFY_WITH_TIMEOUT(!(tree = atspitree::read()).isEmpty(), 30000);
        for (TaskRow* row : browser->rows()) {
            const QString name = QStringLiteral("查看回答：%1，%2").arg(row->title(), row->status());
            QCOMPARE(row->openButton()->accessibleName(), name);
            const auto found = std::find_if(tree.cbegin(), tree.cend(), [&](const atspitree::Node& node) {
                return node.role == QLatin1String("push button") && node.name == name;
            });
            QVERIFY2(found != tree.cend(), qPrintable(atspitree::dump(tree)));
            QVERIFY(found->showing);
        }
    }

    // The capsule, the floating header, the expanded task list, the quota page and quick settings, light
    // and dark, into the build folder.
    void screenshots() {
        QTRY_VERIFY_WITH_TIMEOUT(desktop::compositorRunning(), 10000);
        MarluneIslandController& c = controller();
        for (const QString& scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
            MarluneAppearance::apply(scheme);
            Setting::windowMode.set(QStringLiteral("island"), *m_island->defaults);
            panel().setExpanded(false);
            QTRY_VERIFY_WITH_TIMEOUT(!c.panel()->isVisible(), 5000);
            QVERIFY(settledShot().save(shotPath("codex-capsule-" + scheme + ".png")));

            c.show(false);
            testsupport::named<RailSegment>(rail(), TopicRail::kProjectsName)->click();
            QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
            QVERIFY(settledShot().save(shotPath("codex-task-list-" + scheme + ".png")));

            c.show(true);
            QTRY_VERIFY(panel().quotaExpanded());
            QVERIFY(settledShot().save(shotPath("codex-quota-" + scheme + ".png")));

            panel().showQuickSettings();
            // The app's stand-ins: no update to check for, an idle dictation on its default shortcut.
            QuickSettingsView* quick = body()->findChild<QuickSettingsView*>();
            QVERIFY(quick);
            QCOMPARE(testsupport::named<AccessibleButton>(quick, "quick-update")->accessibleName(),
                     QStringLiteral("检查更新"));
            QVERIFY(!testsupport::named<AccessibleButton>(quick, "quick-update")->isEnabled());
            QCOMPARE(testsupport::named<AccessibleButton>(quick, "quick-record-voice")->accessibleName(),
                     QStringLiteral("开始录音"));
            QCOMPARE(testsupport::named<QLabel>(quick, "quick-hint")->text(),
                     QStringLiteral("按住 Fn 说话，松开结束"));
            QVERIFY(settledShot().save(shotPath("codex-quick-settings-" + scheme + ".png")));

            panel().setExpanded(false);
            Setting::windowMode.set(QStringLiteral("floating"), *m_island->defaults);
            QTRY_VERIFY_WITH_TIMEOUT(panel().floating(), 5000);
            QVERIFY(settledShot().save(shotPath("codex-floating-header-" + scheme + ".png")));
        }
        Setting::windowMode.set(QStringLiteral("island"), *m_island->defaults);
        MarluneAppearance::apply(QStringLiteral("system"));
    }

    // Long session and project names, in both languages and schemes: every text of the rail (both modes) and
    // of the session browser is whole or ends in "…", no two overlap, and each project entry can be scrolled
    // into view. The shots go to the build folder.
    void longNames() {
        QTRY_VERIFY_WITH_TIMEOUT(desktop::compositorRunning(), 10000);
        MarluneIslandController& c = controller();
        c.show(false);
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        SessionBrowserView* browser =
            testsupport::named<SessionBrowserView>(body()->expandedContent(), "session-browser");
        QImage previous;
        const auto shot = [&](const QString& name) {
            QImage image;
            // A new look reaches the screen after the compositor's next frame.
            QTRY_VERIFY_WITH_TIMEOUT((image = settledShot()) != previous, 10000);
            previous = image;
            QVERIFY(image.save(shotPath(name + ".png")));
        };
        const auto check = [&](const QString& where) {
            textchecks::checkTexts(rail(), where + " rail");
            textchecks::checkNoOverlap(rail(), where + " rail");
            if (panel().browsingTasks()) {
                textchecks::checkTexts(browser, where + " browser");
                textchecks::checkNoOverlap(browser, where + " browser");
            }
        };
        for (const QString& language : {QStringLiteral("zh-Hans"), QStringLiteral("en")}) {
            L10n::applyPreference(language);
            for (const QString& scheme : {QStringLiteral("light"), QStringLiteral("dark")}) {
                const QString tag = language + "-" + scheme;
                MarluneAppearance::apply(scheme);
                testsupport::named<RailSegment>(rail(), TopicRail::kRecentName)->click();
                QTRY_COMPARE_WITH_TIMEOUT(rail()->rows().size(), int(topLevelThreads().size()), 10000);
                shot("codex-long-recent-" + tag);
                check("recent " + tag);

                testsupport::named<RailSegment>(rail(), TopicRail::kProjectsName)->click();
                QTRY_COMPARE_WITH_TIMEOUT(rail()->projectButtons().size(), 4, 30000);
                ProjectButton* none = nullptr;
                ProjectButton* english = nullptr;
                for (ProjectButton* button : rail()->projectButtons()) {
                    if (button->projectID().isEmpty())
                        none = button;
                    else if (button->name().startsWith(QStringLiteral("Marlune")))
                        english = button;
                }
                QVERIFY(none && english);
                none->click();
                QTRY_COMPARE_WITH_TIMEOUT(browser->rows().size(), int(topLevelThreads().size()), 30000);
                shot("codex-long-browser-" + tag);
                check("browser " + tag);
                // Every entry of the project list can be brought into view, wholly.
                QScrollArea* list = testsupport::named<QScrollArea>(rail(), TopicRail::kProjectListName);
                for (ProjectButton* button : rail()->projectButtons()) {
                    list->ensureWidgetVisible(button, 0, 0);
                    const QRect in(button->mapTo(list->viewport(), QPoint(0, 0)), button->size());
                    QVERIFY2(list->viewport()->rect().contains(in), qPrintable(button->name()));
                }
                english->click();
                QTRY_COMPARE_WITH_TIMEOUT(panel().projectID(), english->projectID(), 5000);
                shot("codex-long-project-" + tag);
                check("project " + tag);
            }
        }
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        MarluneAppearance::apply(QStringLiteral("system"));
    }

    // A reply sent through the app's bridge starts a turn the owner runs: while the model holds it, the
    // capsule counts one task in progress and its rail row says so; once it finishes, the completion notice
    // announces it and the row reads as a new result.
    void aRunningTurnIsCountedAndItsResultAnnounced() {
        MarluneIslandController& c = controller();
        c.show(false);
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        testsupport::named<RailSegment>(rail(), TopicRail::kRecentName)->click();
        const FixtureThread& thread = m_threads.at(0);
        const QJsonObject request{
            {QStringLiteral("threadId"), thread.id},
            {QStringLiteral("requestId"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {QStringLiteral("text"), QStringLiteral("HOLD-TURN and tidy the lexer")}};
        const BridgeRun sent =
            runBridge({QStringLiteral("--send")}, QJsonDocument(request).toJson(QJsonDocument::Compact),
                      m_home, m_codex);
        QCOMPARE(sent.object().value(QStringLiteral("state")).toString(), QStringLiteral("confirmed"));

        IslandCapsule* capsule = body()->capsule();
        QTRY_COMPARE_WITH_TIMEOUT(
            testsupport::named<AccessibleButton>(capsule, IslandCapsule::kTasksName)->accessibleValue(),
            QStringLiteral("1 个任务进行中"), 30000);
        FollowedTopicRow* row = rail()->row(thread.id);
        QVERIFY(row);
        QTRY_COMPARE_WITH_TIMEOUT(
            testsupport::named<ElidedLabel>(row, FollowedTopicRow::kStatusName)->fullText(),
            QStringLiteral("正在处理"), 10000);

        m_model->release();
        QTRY_VERIFY_WITH_TIMEOUT(c.completionPanel()->isVisible(), 30000);
        QCOMPARE(c.notice().view()->title(), QStringLiteral("任务已完成"));
        QCOMPARE(c.notice().view()->subtitle(), nameOf(thread));
        QTRY_COMPARE_WITH_TIMEOUT(
            testsupport::named<ElidedLabel>(row, FollowedTopicRow::kStatusName)->fullText(),
            QStringLiteral("有新结果"), 10000);
        // Beside the open panel's body, not over its title row.
        QVERIFY(c.panel()->isVisible());
        const QRect notice = desktop::serverGeometry(c.completionPanel()->winId());
        const QRect body = desktop::serverGeometry(c.panel()->winId());
        QVERIFY2(!notice.intersects(body), qPrintable(QStringLiteral("%1,%2 %3x%4 over %5,%6 %7x%8")
                                                          .arg(notice.x())
                                                          .arg(notice.y())
                                                          .arg(notice.width())
                                                          .arg(notice.height())
                                                          .arg(body.x())
                                                          .arg(body.y())
                                                          .arg(body.width())
                                                          .arg(body.height())));
        QVERIFY(settledShot().save(shotPath("codex-completion-notice.png")));
    }

private:
    TopicRail* rail() { return railView()->topicRail(); }
};

QTEST_MAIN(TestIslandCodexDesktop)
#include "test_island_codex_desktop.moc"
