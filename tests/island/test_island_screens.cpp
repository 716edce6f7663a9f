#include "DesktopSupport.h"

#include "island/IslandFullscreenWatch.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "l10n/Localization.h"
#include "platform/x11/X11DisplayIdentity.h"
#include "ui/IslandSettings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

using desktop::xdotool;

// Two screens side by side on a real X server (Xorg with the dummy driver, tests/with-desktop
// --two-screens): 1440 × 900 at 0,0 and 1280 × 1024 at 1440,0.
class TestIslandScreens : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform");
        L10n::applyPreference(QStringLiteral("zh-Hans"));
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::screens().size(), 2, 10000);
        QCOMPARE(QGuiApplication::screens()[1]->geometry(), QRect(1440, 0, 1280, 1024));
    }

    // Monitors without an EDID are known by their output's name.
    void displayIdentity() {
        QCOMPARE(X11DisplayIdentity::edid(QStringLiteral("DUMMY1")), QByteArray());
        X11DisplayIdentity identity;
        QCOMPARE(identity.displayID(QStringLiteral("DUMMY1")), QStringLiteral("DUMMY1"));
        QCOMPARE(ScreenModel::shared().screens()[1].displayID, QStringLiteral("DUMMY1"));
    }

    // Dragging the capsule onto the other screen moves the island there, at its top centre; the choice is
    // stored and survives a restart.
    void dragToTheOtherScreen() {
        DesktopIsland island("drag");
        MarluneIslandController& c = island.start();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        QCOMPARE(desktop::serverGeometry(c.header()->winId()), QRect(53, 0, 1334, 24));

        QVERIFY(xdotool({"mousemove", "--sync", "720", "12", "mousedown", "1"}));
        QTRY_VERIFY(c.panel()->dragStart());
        QVERIFY(xdotool({"mousemove", "--sync", "1500", "300"}));
        QVERIFY(xdotool({"mousemove", "--sync", "2080", "500"}));
        // The capsule follows the pointer while the button is held.
        QTRY_COMPARE(c.header()->geometry().topLeft(), QPoint(53 + 2080 - 720, 500 - 12));
        QVERIFY(c.panel()->dragStart());
        QVERIFY(xdotool({"mouseup", "1"}));
        QTRY_VERIFY(!c.panel()->dragStart());
        QCOMPARE(Setting::displayID.value(*island.defaults), QStringLiteral("DUMMY1"));
        // On the second screen: its centre is 2080, the room 1256 wide.
        QTRY_COMPARE(desktop::serverGeometry(c.header()->winId()), QRect(1452, 0, 1256, 24));

        island.quit();
        MarluneIslandController& again = island.start();
        QVERIFY(QTest::qWaitForWindowExposed(again.header()));
        QCOMPARE(desktop::serverGeometry(again.header()->winId()), QRect(1452, 0, 1256, 24));
    }

    // The fullscreen test asks about the island's screen only: covered on the fullscreen window's screen, shown
    // again on the other one. (Hidden first, so that the test that leaves it shown knows the window fullscreen.)
    void fullscreenOnTheOtherScreen() {
        FakeApp app;
        app.send("geometry 200 300 400 120");
        app.send("show");
        QTRY_VERIFY_WITH_TIMEOUT(app.window != 0, 15000);
        DesktopIsland island("screens");
        Setting::hideInFullscreen.set(true, *island.defaults);
        Setting::displayID.set(QStringLiteral("DUMMY0"), *island.defaults);
        MarluneIslandController& c = island.start();
        QVERIFY(QTest::qWaitForWindowExposed(c.header()));
        app.send("fullscreen");
        QTRY_VERIFY_WITH_TIMEOUT(app.saw("state 4"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(desktop::serverGeometry(app.window), QRect(0, 0, 1440, 900), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!c.header()->isVisible(), 10000);
        // The island moves to the second screen: tested there, it is not covered.
        const double after = Clock::shared().monotonic();
        Setting::displayID.set(QStringLiteral("DUMMY1"), *island.defaults);
        QTRY_VERIFY_WITH_TIMEOUT(c.fullscreenWatch().checkedAt() > after, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(c.header()->isVisible(), 10000);
        QVERIFY(!c.fullscreenWatch().fullscreen());
    }
};

QTEST_MAIN(TestIslandScreens)
#include "test_island_screens.moc"
