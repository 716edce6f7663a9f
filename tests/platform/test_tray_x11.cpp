/*
 * Runs the tray probe, the tray monitor and the X11 notifiers against a live X server with a tray
 * host. X11Scene is a further X client that plays the window manager: it sets properties on the
 * root window and on a window of its own, and the tests look at what the probe or the monitor
 * makes of them. After such a change the tests wait for a round trip to the server, since the
 * readers use other connections. Properties on the root and tray windows do not belong to the
 * scene's connection, so what one test leaves there can reach the next.
 */
#include "platform/DesktopFocus.h"
#include "platform/x11/X11ActiveWindowNotifier.h"
#include "platform/x11/X11TrayColorsNotifier.h"
#include "platform/x11/X11TrayProbe.h"
#include "ui/TrayMonitor.h"

#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// A window of the test's own, made the "active window" the way a window manager would announce it.
class X11Scene {
public:
    // The window is never mapped: only its id and its properties matter to the tests. The steps
    // build on each other, from the connection to the root to the new id.
    X11Scene() {
        c = xcb_connect(nullptr, nullptr);
        // This is the root of the first screen, which matches the S0 in the tray selection's name.
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    ~X11Scene() {
        xcb_delete_property(c, root, atom("_NET_ACTIVE_WINDOW"));
        xcb_destroy_window(c, window);
        xcb_disconnect(c);
    }
    // Waits for the server's reply. The 0 asks it to create an atom that does not exist yet, so a
    // name nobody has used still gets one. The reply is the caller's to free, so the value is
    // copied out first.
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply->atom;
        std::free(reply);
        return a;
    }
    // Takes any id without checking it, which lets the tests announce a window that does not
    // exist, or XCB_NONE for no window.
    void setActive(xcb_window_t w) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32,
                            1, &w);
        xcb_aux_sync();
    }
    // Replaces the whole list, so a state that is not named again is gone. It always goes on the
    // scene's own window, whether or not that is the active one.
    void setStates(std::initializer_list<const char*> names) {
        std::vector<xcb_atom_t> atoms;
        for (const char* name : names)
            atoms.push_back(atom(name));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                            uint32_t(atoms.size()), atoms.data());
        xcb_aux_sync();
    }
    // The server handles a client's requests in order, so once this reply is here the changes sent
    // before it are in place. The reply itself is not used.
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

    xcb_connection_t* c;
    xcb_window_t root;
    xcb_window_t window;
};

} // namespace

class TestTrayX11 : public QObject {
    Q_OBJECT
private slots:
    // Only DISPLAY is needed by the tests that read the server directly; those that show an icon
    // check for the xcb platform themselves.
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display");
    }

    // The XEmbed tray host (trayer) owns the selection; the active window's fullscreen state is read.
    void trayAndFullscreen() {
        const QByteArray display = qgetenv("DISPLAY");
        // The tray host may still be starting, so this is tried until it owns the selection.
        QTRY_COMPARE(readTrayX11Facts(display, 500).xembedTray, std::optional<bool>(true));

        X11Scene scene;
        X11TrayProbe probe;
        const TrayProbeInput input{true, true, display};
        QCOMPARE(readTrayX11Facts(display, 500).fullscreen, false); // no active window announced
        QCOMPARE(probe.probe(input), TrayVisibility::Visible);

        scene.setActive(scene.window);
        // An active window with some other state must not count as fullscreen.
        scene.setStates({"_NET_WM_STATE_ABOVE"});
        QCOMPARE(readTrayX11Facts(display, 500).fullscreen, false);
        // Fullscreen stands second here, so a reader that looks only at the first state would miss
        // it.
        scene.setStates({"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN"});
        QCOMPARE(readTrayX11Facts(display, 500).fullscreen, true);
        QCOMPARE(probe.probe(input), TrayVisibility::TemporarilyHidden);

        scene.setActive(scene.window + 4096); // a window that does not exist
        QCOMPARE(readTrayX11Facts(display, 500).fullscreen, false);
        // The server answers a question about a missing window with an error, and that must not
        // cost the other facts of the same read.
        QCOMPARE(readTrayX11Facts(display, 500).xembedTray, std::optional<bool>(true));

        QCOMPARE(probe.probe({false, true, display}), TrayVisibility::Hidden); // Qt sees no tray
    }

    // The colour the tray asks its icons to be drawn in (_NET_SYSTEM_TRAY_COLORS on the selection owner, 16-bit
    // channels): read when set, none when absent or malformed; the probe keeps what it read.
    void trayColours() {
        const QByteArray display = qgetenv("DISPLAY");
        QTRY_COMPARE(readTrayX11Facts(display, 500).xembedTray, std::optional<bool>(true));
        X11Scene scene;
        // Whoever owns this selection is the tray host, and its colours are a property of the
        // owner window.
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            scene.c, xcb_get_selection_owner(scene.c, scene.atom("_NET_SYSTEM_TRAY_S0")), nullptr);
        QVERIFY(owner && owner->owner != XCB_NONE);
        const xcb_window_t tray = owner->owner;
        std::free(owner);
        const xcb_atom_t colors = scene.atom("_NET_SYSTEM_TRAY_COLORS");
        // X lets one client change a property on another's window, so the test can speak for the
        // tray here.
        const auto set = [&](std::vector<uint32_t> values) {
            xcb_change_property(scene.c, XCB_PROP_MODE_REPLACE, tray, colors, XCB_ATOM_CARDINAL, 32,
                                uint32_t(values.size()), values.data());
            scene.xcb_aux_sync();
        };
        // This relies on a tray host that sets no colours of its own.
        QCOMPARE(readTrayX11Facts(display, 500).trayForeground, std::optional<unsigned>());
        set({0xffff, 0x8000, 0x0000, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0});
        // The first three values are the colour used, and each gives its high byte: 0xffff becomes
        // ff, 0x8000 becomes 80 and 0 stays 00, together 0xff8000.
        QCOMPARE(readTrayX11Facts(display, 500).trayForeground, std::optional<unsigned>(0xff8000));
        X11TrayProbe probe;
        QCOMPARE(probe.probe({true, true, display}), TrayVisibility::Visible);
        QCOMPARE(probe.trayForeground(), std::optional<unsigned>(0xff8000));
        set({0xffff, 0xffff}); // too short to hold a colour
        QCOMPARE(readTrayX11Facts(display, 500).trayForeground, std::optional<unsigned>());
        xcb_delete_property(scene.c, tray, colors);
        scene.xcb_aux_sync();
        // The next probe has to drop the colour it kept from the last one.
        QCOMPARE(probe.probe({true, true, display}), TrayVisibility::Visible);
        QCOMPARE(probe.trayForeground(), std::optional<unsigned>());
    }

    // The whole road on a real tray host: the monitor with the Linux probe sees the shown icon, and a
    // fullscreen window becoming active triggers a check that finds the icon covered.
    void monitorOnARealTray() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform");
        QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QPixmap pixmap(22, 22);
        pixmap.fill(Qt::black);
        QSystemTrayIcon icon{QIcon(pixmap)};
        icon.show();
        X11TrayProbe probe;
        // Locals are destroyed in reverse order, so the monitor goes before the icon and the probe
        // it was given.
        TrayMonitor monitor(probe, DesktopFocus::shared(), TrayColorsNotifier::shared());
        monitor.setItem(&icon);
        X11ActiveWindowNotifier notifier;
        QSignalSpy activity(&notifier, &X11ActiveWindowNotifier::changed);
        // From here on a change of the active window leads to a check without the test calling
        // one.
        connect(&notifier, &X11ActiveWindowNotifier::changed, &monitor, &TrayMonitor::check);

        monitor.check();
        QTRY_COMPARE(monitor.visibility(), TrayVisibility::Visible);

        X11Scene scene;
        // The state is set before the window is announced. The other way round, the check could
        // run before the state is there and find nothing covered.
        scene.setStates({"_NET_WM_STATE_FULLSCREEN"});
        scene.setActive(scene.window);
        QTRY_VERIFY(!activity.isEmpty());
        QTRY_COMPARE(monitor.visibility(), TrayVisibility::TemporarilyHidden);
        // The scene's window keeps its fullscreen state but is no longer active, and that alone
        // must uncover the icon.
        scene.setActive(XCB_NONE);
        QTRY_COMPARE(monitor.visibility(), TrayVisibility::Visible);
    }

    // The tray setting or removing its colours is told as it happens, so the monitor takes the new colour
    // without waiting for a check of its own.
    void trayColoursFollowedAsSet() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform");
        QTRY_VERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QPixmap pixmap(22, 22);
        pixmap.fill(Qt::black);
        QSystemTrayIcon icon{QIcon(pixmap)};
        icon.show();
        X11TrayProbe probe;
        TrayMonitor monitor(probe, DesktopFocus::shared(), TrayColorsNotifier::shared());
        monitor.setItem(&icon);
        X11TrayColorsNotifier notifier;
        QSignalSpy told(&notifier, &X11TrayColorsNotifier::changed);
        connect(&notifier, &X11TrayColorsNotifier::changed, &monitor, &TrayMonitor::check);
        monitor.check();
        QTRY_COMPARE(monitor.visibility(), TrayVisibility::Visible);
        QCOMPARE(monitor.trayForeground(), std::optional<QColor>());

        X11Scene scene;
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
            scene.c, xcb_get_selection_owner(scene.c, scene.atom("_NET_SYSTEM_TRAY_S0")), nullptr);
        QVERIFY(owner && owner->owner != XCB_NONE);
        const xcb_window_t tray = owner->owner;
        std::free(owner);
        const xcb_atom_t colors = scene.atom("_NET_SYSTEM_TRAY_COLORS");
        const std::vector<uint32_t> values{0xffff, 0x8000, 0, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0};
        xcb_change_property(scene.c, XCB_PROP_MODE_REPLACE, tray, colors, XCB_ATOM_CARDINAL, 32,
                            uint32_t(values.size()), values.data());
        scene.xcb_aux_sync();
        QTRY_VERIFY(!told.isEmpty());
        // The same values as in trayColours(), here all the way to the monitor's QColor.
        QTRY_COMPARE(monitor.trayForeground(), std::optional<QColor>(QColor(0xff, 0x80, 0x00)));
        // Emptied so that the next wait can only be met by a signal for the removal.
        told.clear();
        xcb_delete_property(scene.c, tray, colors);
        scene.xcb_aux_sync();
        QTRY_VERIFY(!told.isEmpty());
        QTRY_COMPARE(monitor.trayForeground(), std::optional<QColor>());
    }

    // The settings button is offered only where the desktop's settings program is on PATH.
    void settingsKnownOnlyWithTheProgram() {
        const QByteArray path = qgetenv("PATH");
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        // With a single empty directory on PATH, only what the test puts there can be found.
        qputenv("PATH", QFile::encodeName(bin.path()));
        X11TrayProbe probe;
        qputenv("XDG_CURRENT_DESKTOP", "XFCE");
        QVERIFY(!probe.settingsKnown()); // xfce4-panel is not there
        QFile program(bin.filePath(QStringLiteral("xfce4-panel")));
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\n");
        program.close();
        QVERIFY(program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The same probe said no before, so the answer has to be worked out anew on each call.
        QVERIFY(probe.settingsKnown());
        qputenv("XDG_CURRENT_DESKTOP", "openbox"); // a desktop without known settings
        // The program is still on PATH, so this no comes from the desktop's name.
        QVERIFY(!probe.settingsKnown());
        qputenv("PATH", path);
        qputenv("XDG_CURRENT_DESKTOP", desktop);
    }

    // A display that cannot be reached gives an empty answer and not false, which would claim that
    // there is no tray.
    void unreachableDisplay() { QCOMPARE(readTrayX11Facts(":987", 500).xembedTray, std::optional<bool>()); }
};

// QSystemTrayIcon needs a full QApplication, which this main creates.
QTEST_MAIN(TestTrayX11)
#include "test_tray_x11.moc"
