#include "DesktopSupport.h"

#include "content/ResultPreview.h"
#include "content/ResultPreviewPanel.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "l10n/Localization.h"
#include "platform/x11/X11WindowTraits.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

using desktop::xdotool;

namespace {

bool startApp(FakeApp& app, const QString& geometry) {
    app.send("geometry " + geometry);
    app.send("show");
    return QTest::qWaitFor([&] { return app.window != 0; }, 15000);
}

QList<ReplyArtifact> oneArtifact() {
    ReplyMarkdown::Block block;
    block.text = {ReplyRun::plain(QStringLiteral("cmake --build build"))};
    block.code = true;
    ReplyArtifact artifact;
    artifact.block = block;
    return {artifact};
}

CodexTask oneTask() {
    CodexTask task;
    task.id = QStringLiteral("019a0000-0000-7000-8000-00000000000a");
    task.name = QStringLiteral("预览任务");
    task.cwd = testsupport::testRoot();
    task.state = QStringLiteral("finished");
    return task;
}

bool above(quintptr window) {
    const std::vector<uint32_t> states =
        x11::values32(x11::property(xcb_window_t(window), x11::atom("_NET_WM_STATE"), 32).get());
    return std::find(states.begin(), states.end(), x11::atom("_NET_WM_STATE_ABOVE")) != states.end();
}

} // namespace

// The result preview beside the real island on a real X server under openbox (tests/with-desktop).
class TestPreviewDesktop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform");
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QTRY_VERIFY_WITH_TIMEOUT(x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW")), 30000);
    }

    void previewBesideTheIsland() {
        FakeApp app;
        QVERIFY(startApp(app, "300 500 400 120"));
        DesktopIsland island("preview");
        MarluneIslandController& c = island.start();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        const CodexTask task = oneTask();
        c.state().openTopic(task);
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        // The user went back to the other application; the panel stays open.
        app.send("activate");
        QTRY_COMPARE_WITH_TIMEOUT(X11WindowTraits::inputFocus(), app.window, 10000);

        // The list comes beside the body without taking focus.
        ResultPreview& preview = island.preview;
        preview.updateArtifacts(oneArtifact(), QStringLiteral("reader:thread:turn"));
        ResultPreviewPanel* panel = preview.panel();
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        const QRect body = desktop::serverGeometry(c.panel()->winId());
        QTRY_COMPARE(desktop::serverGeometry(panel->winId()).topLeft(),
                     QPoint(body.right() + 1 + 12, body.top()));
        QCOMPARE(desktop::serverGeometry(panel->winId()).size(), panel->geometry().size());
        QCOMPARE(panel->width(), 220);
        const X11WindowTraits::FocusHints hints = X11WindowTraits::focusHints(panel->winId());
        QVERIFY(hints.skipsTaskbar);
        QVERIFY(hints.sticky);
        QTRY_VERIFY(above(panel->winId()));
        QVERIFY(desktop::stackingIndex(panel->winId()) > desktop::stackingIndex(app.window));
        QCOMPARE(X11WindowTraits::inputFocus(), app.window);

        // Screenshot of the island with its preview, into the build folder.
        if (desktop::compositorRunning()) {
            QDir().mkpath(QStringLiteral(MARLUNE_SCREENSHOT_DIR));
            const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            QVERIFY(shot.save(QStringLiteral(MARLUNE_SCREENSHOT_DIR "/island-preview.png")));
        }

        // Shown after a close, a file makes a new panel that takes focus.
        preview.close(false);
        testsupport::writeAll(testsupport::testRoot() + QStringLiteral("/notes.txt"), "notes");
        preview.show(
            *ReplyResource::make(QUrl::fromLocalFile(testsupport::testRoot() + QStringLiteral("/notes.txt")),
                                 QString(), QString(), false));
        panel = preview.panel();
        QVERIFY(panel);
        QTRY_COMPARE_WITH_TIMEOUT(X11WindowTraits::inputFocus(), quintptr(panel->winId()), 10000);
        QTRY_VERIFY(!preview.loading());

        // A drag on its top margin moves the island with it.
        const QRect placed = desktop::serverGeometry(panel->winId());
        const QRect islandBefore = desktop::serverGeometry(c.panel()->winId());
        const QPoint grip = placed.topLeft() + QPoint(placed.width() / 2, 6);
        QVERIFY(xdotool({"mousemove", "--sync", QString::number(grip.x()), QString::number(grip.y())}));
        QVERIFY(xdotool({"mousedown", "1"}));
        QTRY_VERIFY(c.panel()->dragStart());
        QVERIFY(
            xdotool({"mousemove", "--sync", QString::number(grip.x() - 60), QString::number(grip.y() + 80)}));
        QVERIFY(xdotool(
            {"mousemove", "--sync", QString::number(grip.x() - 120), QString::number(grip.y() + 160)}));
        QTRY_VERIFY_WITH_TIMEOUT(
            desktop::serverGeometry(c.panel()->winId()).topLeft() != islandBefore.topLeft(), 5000);
        const QPoint moved = desktop::serverGeometry(c.panel()->winId()).topLeft() - islandBefore.topLeft();
        QCOMPARE(desktop::serverGeometry(panel->winId()).topLeft() - placed.topLeft(), moved);
        QVERIFY(xdotool({"mouseup", "1"}));
        QTRY_VERIFY_WITH_TIMEOUT(!c.panel()->dragStart(), 5000);

        // Collapsing orders the preview out within a tick; reopening the task brings the list back.
        c.state().setExpanded(false);
        QTRY_VERIFY_WITH_TIMEOUT(!preview.panel(), 1000);
        c.state().openTopic(task);
        QTRY_VERIFY_WITH_TIMEOUT(preview.panel() && preview.panel()->isVisible(), 2000);
        QVERIFY(preview.showsArtifactList());
        QCOMPARE(preview.artifacts(), oneArtifact());
    }
};

QTEST_MAIN(TestPreviewDesktop)
#include "test_preview_desktop.moc"
