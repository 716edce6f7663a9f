#include "platform/UserPresence.h"
#include "platform/x11/X11ScreenSaverPresence.h"

#include <QGuiApplication>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// The idle time as the X server's screen-saver extension counts it: it grows while nothing comes in and starts
// over with input, here another client's pointer motion through XTest.
class TestUserPresenceX11 : public QObject {
    Q_OBJECT
private slots:
    void idleTimeFollowsInput() {
        QVERIFY(X11ScreenSaverPresence::available());
        UserPresence& presence = UserPresence::shared();
        const std::optional<qint64> first = presence.idleMs();
        QVERIFY(first.has_value());
        QTRY_VERIFY(presence.idleMs().value_or(-1) >= *first + 300);
        const qint64 before = presence.idleMs().value_or(-1);
        Display* display = XOpenDisplay(nullptr);
        QVERIFY(display);
        XTestFakeRelativeMotionEvent(display, 3, 3, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
        QTRY_VERIFY(presence.idleMs().value_or(before) < before);
    }

    // The next input is told once, as it comes, without asking the server meanwhile; a listen stopped hears
    // nothing.
    void nextInputIsTold() {
        struct Listener : UserPresence::InputListener {
            int told = 0;
            void inputSeen() override { ++told; }
        } listener;
        UserPresence& presence = UserPresence::shared();
        const auto move = [] {
            Display* display = XOpenDisplay(nullptr);
            QVERIFY(display);
            XTestFakeRelativeMotionEvent(display, 2, 2, CurrentTime);
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), True, CurrentTime);
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), False, CurrentTime);
            XSync(display, False);
            XCloseDisplay(display);
        };
        QVERIFY(presence.listenForInput(&listener));
        QTest::qWait(200);
        QCOMPARE(listener.told, 0);
        move();
        QTRY_COMPARE(listener.told, 1);
        move();
        QTest::qWait(300);
        QCOMPARE(listener.told, 1); // once

        QVERIFY(presence.listenForInput(&listener));
        QVERIFY(presence.listenForInput(nullptr));
        move();
        QTest::qWait(300);
        QCOMPARE(listener.told, 1);
    }
};

QTEST_MAIN(TestUserPresenceX11)
#include "test_user_presence_x11.moc"
