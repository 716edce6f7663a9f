// Right Ctrl watched on a real X server (Xvfb) with key events sent through XTest: a short tap is a short press
// even when its release arrives before the press was read, a held key starts a dictation, and a tap with Left
// Ctrl held is a combination.
// The models are not ready, so a dictation that starts ends at once in result, which shows the start.
#include "DictationFixture.h"
#include "platform/x11/X11KeyboardState.h"
#include "platform/x11/X11ShortcutKeys.h"

#include <QGuiApplication>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Right Ctrl down and up through XTest, as a keyboard sends them (xdotool would add Left Ctrl, a chord), held
// for heldMs; withLeft: Left Ctrl is held around it.
bool tap(int heldMs, bool withLeft) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const KeyCode code = XKeysymToKeycode(display, XK_Control_R);
    const KeyCode left = XKeysymToKeycode(display, XK_Control_L);
    bool sent = code && left;
    if (sent && withLeft)
        sent = XTestFakeKeyEvent(display, left, True, CurrentTime);
    sent = sent && XTestFakeKeyEvent(display, code, True, CurrentTime);
    XSync(display, False);
    if (heldMs > 0)
        QTest::qWait(heldMs);
    sent = sent && XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (sent && withLeft)
        sent = XTestFakeKeyEvent(display, left, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

struct X11World : DictationWorld {
    X11ShortcutKeys keys;
    X11KeyboardState keyboard;
    std::unique_ptr<VoiceController> voice;

    X11World() {
        models.isReady = false;
        voice = std::make_unique<VoiceController>(
            VoiceController::Services{*local, *relay.client, *relay.defaults, models, audio, *input, keys,
                                      keyboard, *drafts, hooks, hooks, hooks},
            fastTiming());
        voice->start();
    }
    ~X11World() { voice->stop(); }
};

} // namespace

class TestPushToTalkX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X display");
    }

    void shortTapAndHold_data() {
        QTest::addColumn<int>("heldMs");
        QTest::addColumn<bool>("withLeft");
        QTest::addColumn<int>("shortPresses");
        QTest::addColumn<bool>("dictated");
        // Press and release in one go: both events are queued before the first is handled.
        QTest::newRow("instant tap") << 0 << false << 1 << false;
        QTest::newRow("quick tap") << 60 << false << 1 << false;
        QTest::newRow("held") << 700 << false << 0 << true;
        QTest::newRow("tap with left ctrl held: a chord") << 60 << true << 0 << false;
    }
    void shortTapAndHold() {
        QFETCH(int, heldMs);
        QFETCH(bool, withLeft);
        QFETCH(int, shortPresses);
        QFETCH(bool, dictated);
        X11World w;
        QVERIFY(pushToTalkOf(*w.voice).following());
        QVERIFY(tap(heldMs, withLeft));
        if (dictated)
            QTRY_COMPARE(w.voice->phase(), VoicePhase::Result);
        else if (shortPresses > 0)
            QTRY_COMPARE(w.hooks.shortPresses, shortPresses);
        else
            QTRY_COMPARE(w.voice->shortcutEventText().key, QStringLiteral("{0}：检测到其他按键，未启动录音"));
        // The release is seen: the gesture ends and no hold starts a dictation later.
        QTRY_VERIFY(!pushToTalkOf(*w.voice).gesture().pressed);
        QTest::qWait(400);
        QCOMPARE(w.hooks.shortPresses, shortPresses);
        QCOMPARE(w.voice->phase() == VoicePhase::Result, dictated);
    }
};

QTEST_MAIN(TestPushToTalkX11)
#include "test_push_to_talk_x11.moc"
