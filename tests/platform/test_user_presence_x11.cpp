#include "platform/UserPresence.h"
#include "platform/x11/X11ScreenSaverPresence.h"

#include <QGuiApplication>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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
};

QTEST_MAIN(TestUserPresenceX11)
#include "test_user_presence_x11.moc"
