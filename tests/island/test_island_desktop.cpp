#include "DesktopSupport.h"

#include "content/ReplyArtifacts.h"
#include "content/ResultPreviewPanel.h"

#include "fakes/TestPaths.h"
#include "island/IslandFullscreenWatch.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "l10n/Localization.h"
#include "platform/x11/X11PointerMonitor.h"
#include "platform/x11/X11WindowFocus.h"
#include "ui/IslandSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <memory>

using desktop::clickAt;
using desktop::xdotool;

namespace {

class EventCounter : public QObject {
public:
    explicit EventCounter(QEvent::Type type) : m_type(type) {}
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == m_type;
        return false;
    }

private:
    QEvent::Type m_type;
};

// Another application's window, shown, with keyboard focus in its text field.
bool startApp(FakeApp& app, const QString& geometry, bool frameless = false) {
    if (frameless)
        app.send("frameless");
    app.send("geometry " + geometry);
    app.send("show");
    return QTest::qWaitFor([&] { return app.window != 0; }, 15000);
}

// Two code blocks of an answer, as the task page hands them to the preview's list.
QList<ReplyArtifact> twoArtifacts() {
    QList<ReplyArtifact> list;
    for (const char* code : {"make", "make test"}) {
        ReplyMarkdown::Block block;
        block.text = {ReplyRun::plain(QString::fromLatin1(code))};
        block.code = true;
        ReplyArtifact artifact;
        artifact.block = block;
        list << artifact;
    }
    return list;
}

QString shotPath(const QString& name) {
    QDir().mkpath(testpaths::screenshotDir());
    return testpaths::screenshotDir(u"/") + name;
}

// Whether the X server cuts the window to a bounding region. Asked on a connection of its own: Xlib's
// round trips on Qt's connection, read meanwhile by Qt's event thread, can leave a later reply unread.
bool cut(const QWidget* window) {
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    Display* d = display.get();
    if (!d)
        return false;
    // What this application sent has reached the server.
    x11::take<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply, x11::connection(),
                                           xcb_get_input_focus(x11::connection()));
    Bool bounding = False;
    Bool clip = False;
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned int w = 0, h = 0, cw = 0, ch = 0;
    XShapeQueryExtents(d, Window(window->winId()), &bounding, &x, &y, &w, &h, &clip, &cx, &cy, &cw, &ch);
    return bounding;
}

// The screen as the X server shows it, read on a connection of its own.
QImage screenShot() {
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
        xcb_connect(nullptr, nullptr), xcb_disconnect);
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c))
        return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto image = x11::take<xcb_get_image_reply_t>(
        xcb_get_image_reply, c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, ~0u));
    if (!image ||
        xcb_get_image_data_length(image.get()) < screen->width_in_pixels * screen->height_in_pixels * 4)
        return {};
    return QImage(xcb_get_image_data(image.get()), screen->width_in_pixels, screen->height_in_pixels,
                  QImage::Format_RGB32)
        .copy();
}

} // namespace

// The island on a real X server under openbox with xcompmgr (tests/with-desktop), one 1440 × 900 screen.
class TestIslandDesktop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform");
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QTRY_VERIFY_WITH_TIMEOUT(x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW")), 30000);
    }

    // The island at the top centre; showing and hovering it leave focus in the other application's field;
    // opening the panel takes focus, Escape closes it and gives focus back.
    void focusStaysWithTheOtherApplication() {
        FakeApp app;
        QVERIFY(startApp(app, "300 300 400 120"));
        QTRY_COMPARE_WITH_TIMEOUT(X11WindowFocus::inputFocus(), app.window, 10000);
        DesktopIsland island("focus");
        MarluneIslandController& c = island.start();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        QCOMPARE(desktop::serverGeometry(c.header()->winId()), QRect(53, 0, 1334, 24));
        QCOMPARE(X11WindowFocus::inputFocus(), app.window);

        EventCounter entered(QEvent::Enter);
        c.header()->installEventFilter(&entered);
        QVERIFY(xdotool({"mousemove", "--sync", "720", "12"}));
        QTRY_VERIFY(entered.count > 0);
        QCOMPARE(X11WindowFocus::inputFocus(), app.window);

        c.show(false);
        QTRY_COMPARE(X11WindowFocus::inputFocus(), quintptr(c.panel()->winId()));
        QVERIFY(xdotool({"key", "Escape"}));
        QTRY_VERIFY(!c.state().expanded());
        QTRY_COMPARE(X11WindowFocus::inputFocus(), app.window);
        QVERIFY(!c.panel()->isVisible());
        // The field itself has focus again: typing goes on where it was.
        QTRY_VERIFY(app.lines.lastIndexOf("focus in") > app.lines.lastIndexOf("focus out"));
    }

    // A click into another application's window closes the open panel unless it is pinned, and that window
    // has the keyboard: what the user types next reaches its field. The press reaches the island only as a
    // raw event of the pointer monitor; xfwm4 grabs every click to focus the window under it (this row runs
    // under xfwm4 too, test_island_desktop_xfwm4).
    void outsideClicks_data() {
        QTest::addColumn<bool>("pinned");
        QTest::newRow("closes") << false;
        QTest::newRow("pinned") << true;
    }
    void outsideClicks() {
        QFETCH(bool, pinned);
        FakeApp app;
        QVERIFY(startApp(app, "300 300 400 120"));
        QTRY_COMPARE_WITH_TIMEOUT(X11WindowFocus::inputFocus(), app.window, 10000);
        DesktopIsland island("outside");
        Setting::pinExpandedPanel.set(pinned, *island.defaults);
        MarluneIslandController& c = island.start();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        c.show(false);
        QTRY_COMPARE(X11WindowFocus::inputFocus(), quintptr(c.panel()->winId()));

        QSignalSpy pressed(&GlobalPointerMonitor::shared(), &GlobalPointerMonitor::pressed);
        QVERIFY(clickAt(desktop::serverGeometry(app.window).center()));
        QTRY_VERIFY(app.count("press") > 0);
        QTRY_COMPARE(pressed.size(), 1);
        QVERIFY(!pressed[0][2].toBool()); // another application's window
        if (pinned) {
            QVERIFY(c.state().expanded());
            return;
        }
        QTRY_VERIFY(!c.state().expanded());
        QTRY_COMPARE(X11WindowFocus::inputFocus(), app.window);
        QVERIFY(xdotool({"type", "--delay", "20", "typed"}));
        QTRY_VERIFY(app.saw("text " + QByteArray("typed").toBase64()));
    }

    // The header window spans the top band, but only the capsule takes clicks: one beside it reaches the
    // window below. The island stays above that window even when it is raised and active.
    void clicksBesideTheCapsuleReachTheWindowBelow() {
        FakeApp app;
        QVERIFY(startApp(app, "100 0 1240 300", true));
        DesktopIsland island("through");
        MarluneIslandController& c = island.start();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        app.send("activate");
        QTRY_COMPARE_WITH_TIMEOUT(X11WindowFocus::inputFocus(), app.window, 10000);
        QVERIFY(desktop::stackingIndex(c.header()->winId()) > desktop::stackingIndex(app.window));

        QVERIFY(clickAt(QPoint(300, 12)));
        QTRY_VERIFY(app.saw("press 200 12"));
        EventCounter pressed(QEvent::MouseButtonPress);
        qApp->installEventFilter(&pressed);
        const qsizetype appPresses = app.count("press");
        QVERIFY(clickAt(QPoint(720, 12)));
        QTRY_VERIFY(pressed.count > 0);
        qApp->removeEventFilter(&pressed);
        QVERIFY(clickAt(QPoint(1000, 12))); // beside the capsule again: the window below has it
        QTRY_VERIFY(app.saw("press 900 12"));
        QCOMPARE(app.count("press"), appPresses + 1); // the capsule's click never reached it
    }

    // With "hideInFullscreen", an application fullscreen on the island's screen hides every island window
    // within about a second; a fullscreen window on another desktop, or a minimised one, does not.
    void hidesOverAFullscreenApplication() {
        FakeApp app;
        QVERIFY(startApp(app, "300 300 400 120"));
        DesktopIsland island("fullscreen");
        Setting::hideInFullscreen.set(true, *island.defaults);
        MarluneIslandController& c = island.start();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));

        app.send("fullscreen");
        QTRY_VERIFY_WITH_TIMEOUT(app.saw("state 4"), 10000);
        QElapsedTimer since;
        since.start();
        QTRY_VERIFY_WITH_TIMEOUT(!c.header()->isVisible(), 5000);
        QVERIFY2(since.elapsed() < 1600, qPrintable(QString::number(since.elapsed())));
        app.send("normal");
        QTRY_VERIFY_WITH_TIMEOUT(c.header()->isVisible(), 5000);

        // Fullscreen on another desktop it does not.
        const qsizetype states = app.count("state");
        app.send("fullscreen");
        QTRY_VERIFY_WITH_TIMEOUT(app.count("state") > states, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!c.header()->isVisible(), 5000);
        QVERIFY(xdotool({"set_desktop_for_window", QString::number(app.window), "1"}));
        QTRY_COMPARE_WITH_TIMEOUT(desktop::desktopOf(app.window), 1u, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(c.header()->isVisible(), 5000);

        // Back on this desktop it hides the island; minimised it does not.
        QVERIFY(xdotool({"set_desktop_for_window", QString::number(app.window), "0"}));
        QTRY_VERIFY_WITH_TIMEOUT(!c.header()->isVisible(), 5000);
        QVERIFY(xdotool({"windowminimize", QString::number(app.window)}));
        QTRY_VERIFY_WITH_TIMEOUT(c.header()->isVisible(), 5000);
    }

    // A desktop manager's window covers every screen and is always there: it never hides the island.
    void desktopWindowDoesNotCount() {
        FakeApp app;
        app.send("frameless");
        app.send("desktop-type"); // after the flags: setting them sets the type again
        QVERIFY(startApp(app, "0 0 1440 900"));
        QTRY_COMPARE_WITH_TIMEOUT(desktop::serverGeometry(app.window), QRect(0, 0, 1440, 900), 5000);
        const std::vector<uint32_t> types =
            x11::values32(x11::property(xcb_window_t(app.window), x11::atom("_NET_WM_WINDOW_TYPE"), 4).get());
        QVERIFY(!types.empty() && types.front() == x11::atom("_NET_WM_WINDOW_TYPE_DESKTOP"));
        DesktopIsland island("desktop");
        Setting::hideInFullscreen.set(true, *island.defaults);
        // The window is there before the island starts: every test the island makes sees it.
        const double after = Clock::shared().monotonic();
        MarluneIslandController& c = island.start();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        QTRY_VERIFY_WITH_TIMEOUT(c.fullscreenWatch().checkedAt() > after, 5000);
        QVERIFY(c.header()->isVisible());
        QVERIFY(!c.fullscreenWatch().fullscreen());
    }

    // The collapsed and the expanded island, as the compositor shows them, into the build folder.
    void screenshots() {
        QTRY_VERIFY_WITH_TIMEOUT(desktop::compositorRunning(), 10000);
        DesktopIsland island("shots");
        MarluneIslandController& c = island.start();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        QScreen* screen = QGuiApplication::primaryScreen();
        QImage shot;
        // The compositor draws on its own time (long on a loaded machine): wait until the capsule is on the
        // screen.
        QTRY_VERIFY_WITH_TIMEOUT((shot = screen->grabWindow(0).toImage()).pixelColor(720, 12) == Qt::black,
                                 20000);
        // Beside the capsule the header window is transparent: the desktop shows through.
        const QColor desktopColour = shot.pixelColor(1430, 890);
        QCOMPARE(shot.pixelColor(300, 12), desktopColour);
        QVERIFY(shot.save(shotPath("island-collapsed.png")));

        c.show(false);
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        const QPoint body = c.panel()->geometry().center();
        QTRY_VERIFY_WITH_TIMEOUT((shot = screen->grabWindow(0).toImage()).pixelColor(body) != desktopColour,
                                 5000);
        QVERIFY(shot.pixelColor(c.rail()->geometry().center()) != desktopColour);
        QVERIFY(shot.save(shotPath("island-expanded.png")));
        // With a compositor the windows are whole: their soft edges are blended, not cut.
        QVERIFY(!cut(c.header()) && !cut(c.panel()) && !cut(c.rail()));
    }

    // On a desktop without a compositor (test_island_desktop_bare, as plain window managers run) the island's
    // windows are cut to what they draw: just beside the capsule, below its rounded ends and at the corners of
    // the panel, the rail, the preview's list and the completion notice the desktop shows, not black; the
    // notice covers none of them. A compositor that starts makes them whole (its blending shows the desktop
    // there); one that stops has them cut again.
    void cutWithoutACompositor() {
        if (desktop::compositorRunning())
            QSKIP("needs a desktop without a compositor (test_island_desktop_bare)");
        DesktopIsland island("bare");
        MarluneIslandController& c = island.start();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        // The capsule spans 567 to 873 under the top edge, 24 high with rounded lower ends.
        const QList<QPoint> besideCapsule{{300, 12}, {565, 12}, {875, 12}, {568, 23}, {871, 23}, {1100, 12}};
        // The points show the desktop, as it shows far from the island (a compositor paints its own root).
        auto desktopAt = [](const QImage& shot, const QList<QPoint>& points) {
            if (shot.isNull())
                return false;
            const QColor desktopColour = shot.pixelColor(1430, 890);
            for (const QPoint& p : points)
                if (shot.pixelColor(p) != desktopColour) {
                    qWarning() << "not the desktop at" << p << shot.pixelColor(p) << "but" << desktopColour;
                    return false;
                }
            return true;
        };
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(
            desktopAt(shot = screenShot(), besideCapsule) && shot.pixelColor(600, 12) == Qt::black, 20000);
        QVERIFY(shot.pixelColor(1430, 890) != Qt::black);
        QVERIFY(shot.save(shotPath("island-bare-collapsed.png")));

        c.show(false);
        QVERIFY(QTest::qWaitForWindowExposed(c.panel()));
        QVERIFY(QTest::qWaitForWindowExposed(c.rail()));
        // The preview's list of the turn's results beside the body, and the completion notice clear of all.
        island.preview.updateArtifacts(twoArtifacts(), QStringLiteral("o"));
        QWidget* preview = island.preview.panel();
        QVERIFY(preview);
        QVERIFY(QTest::qWaitForWindowExposed(preview));
        c.placement().positionCompletionNotice();
        c.completionPanel()->show();
        QVERIFY(QTest::qWaitForWindowExposed(c.completionPanel()));
        for (const QWidget* window :
             {static_cast<QWidget*>(c.panel()), static_cast<QWidget*>(c.rail()), preview})
            QVERIFY(!c.completionPanel()->geometry().intersects(window->geometry()));
        QList<QPoint> corners;
        QList<QPoint> middles;
        for (const QWidget* window : {static_cast<QWidget*>(c.panel()), static_cast<QWidget*>(c.rail()),
                                      static_cast<QWidget*>(c.completionPanel()), preview}) {
            const QRect g = window->geometry();
            corners << g.topLeft() << g.topRight() << g.bottomLeft() << g.bottomRight();
            middles << g.center();
        }
        // The corners show the desktop, the middles the windows.
        auto islandShows = [&](const QImage& image) {
            if (!desktopAt(image, corners + besideCapsule))
                return false;
            for (const QPoint& p : middles)
                if (image.pixelColor(p) == image.pixelColor(1430, 890))
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(islandShows(shot = screenShot()), 10000);
        QVERIFY(shot.save(shotPath("island-bare-expanded.png")));
        for (const QWidget* window : {static_cast<QWidget*>(c.header()), static_cast<QWidget*>(c.panel())})
            QVERIFY(cut(window));

        // A compositor starts (the test's own, ended by its pid): the windows are whole, the desktop shows
        // through their transparent parts all the same.
        QProcess compositor;
        // Unread, its messages would fill the pipe and stop it while it holds the server.
        compositor.setStandardOutputFile(QProcess::nullDevice());
        compositor.setStandardErrorFile(QProcess::nullDevice());
        compositor.start(QStringLiteral("xcompmgr"), {});
        QVERIFY(compositor.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(desktop::compositorRunning(), 10000);
        QTRY_VERIFY(!cut(c.header()) && !cut(c.panel()) && !cut(c.completionPanel()) && !cut(preview));
        QTRY_VERIFY_WITH_TIMEOUT(islandShows(shot = screenShot()), 10000);
        QVERIFY(shot.save(shotPath("island-composited-expanded.png")));

        compositor.terminate();
        QVERIFY(compositor.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(!desktop::compositorRunning(), 10000);
        QTRY_VERIFY(cut(c.header()) && cut(c.panel()) && cut(c.completionPanel()) && cut(preview));
        QTRY_VERIFY_WITH_TIMEOUT(islandShows(shot = screenShot()), 10000);
        c.completionPanel()->hide();
    }

    // While another client holds the pointer (a window manager moving a window, or xfwm4 focusing the
    // window clicked), a press still reaches the monitor: the server gives raw events during another
    // client's grab only to clients that speak XInput 2.1 or later.
    void pressSeenDuringAnotherClientsGrab() {
        auto* monitor = dynamic_cast<X11PointerMonitor*>(&GlobalPointerMonitor::shared());
        QVERIFY(monitor);
        QTRY_VERIFY(monitor->listening());
        // The other client; its grab ends with its connection, also when a check below fails.
        const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
            xcb_connect(nullptr, nullptr), xcb_disconnect);
        xcb_connection_t* other = connection.get();
        QVERIFY(!xcb_connection_has_error(other));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        const auto grab = x11::take<xcb_grab_pointer_reply_t>(
            xcb_grab_pointer_reply, other,
            xcb_grab_pointer(other, 0, root, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME));
        QVERIFY(grab && grab->status == XCB_GRAB_STATUS_SUCCESS);
        QSignalSpy pressed(monitor, &GlobalPointerMonitor::pressed);
        QVERIFY(xdotool({"click", "3"}));
        QTRY_COMPARE(pressed.size(), 1);
        QCOMPARE(pressed[0][0].value<Qt::MouseButton>(), Qt::RightButton);
    }

    // The pointer monitor's thread sleeps while the pointer is still and wakes for a press.
    void pointerMonitorIsIdleWhileStill() {
        auto* monitor = dynamic_cast<X11PointerMonitor*>(&GlobalPointerMonitor::shared());
        QVERIFY(monitor);
        QTRY_VERIFY(monitor->listening());
        const qint64 tid = monitor->threadID();
        QVERIFY(tid > 0);
        QVERIFY(xdotool({"mousemove", "--sync", "1000", "600"}));
        const desktop::ThreadUse before = desktop::threadUse(tid);
        QVERIFY(before.ticks >= 0 && before.switches >= 0);
        QTest::qWait(1500); // the measurement window: the pointer stays where it is
        const desktop::ThreadUse still = desktop::threadUse(tid);
        QCOMPARE(still.ticks, before.ticks);
        QCOMPARE(still.switches, before.switches);

        QSignalSpy pressed(monitor, &GlobalPointerMonitor::pressed);
        QVERIFY(xdotool({"click", "1"})); // where the pointer is (a move there would wait for motion)
        QTRY_COMPARE(pressed.size(), 1);
        QCOMPARE(pressed[0][0].value<Qt::MouseButton>(), Qt::LeftButton);
        QCOMPARE(pressed[0][1].toPointF(), QPointF(1000, 600));
        QVERIFY(!pressed[0][2].toBool()); // the desktop, not this application
        QVERIFY(desktop::threadUse(tid).switches > still.switches);
    }
};

QTEST_MAIN(TestIslandDesktop)
#include "test_island_desktop.moc"
