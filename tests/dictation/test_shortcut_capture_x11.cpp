// The shortcut capture on a real X server (Xvfb) with keys sent through XTest: the combination in use is grabbed
// by its own connection, so it reaches our window only because the capture lifts the grab; X's keysyms and
// modifiers are stored as they are; Right Ctrl alone is taken alone; the new shortcut is taken again.
#include "DictationFixture.h"
#include "dictation/ShortcutCaptureFilter.h"
#include "platform/x11/X11KeyboardState.h"
#include "platform/x11/X11ShortcutKeys.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Presses the keys in order, then releases them in reverse, as a keyboard sends them.
bool chord(std::initializer_list<KeySym> keysyms) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    QList<KeyCode> codes;
    for (KeySym keysym : keysyms)
        codes << XKeysymToKeycode(display, keysym);
    bool sent = !codes.contains(0);
    for (KeyCode code : codes)
        sent = sent && XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto it = codes.crbegin(); it != codes.crend(); ++it)
        sent = sent && XTestFakeKeyEvent(display, *it, False, CurrentTime);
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
        Setting::voiceKeysym.set(XK_d, *relay.defaults);
        Setting::voiceKeyModifiers.set((KeyModifier::Control | KeyModifier::Alt).toInt(), *relay.defaults);
        voice = std::make_unique<VoiceController>(
            VoiceController::Services{*local, *relay.client, *relay.defaults, models, audio, *input, keys,
                                      keyboard, *drafts, hooks, hooks, hooks},
            fastTiming());
        new ShortcutCaptureFilter(*voice);
        voice->start();
    }
    ~X11World() { voice->stop(); }
};

} // namespace

class TestShortcutCaptureX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            QSKIP("needs an X display");
    }

    void captureFromOurWindow() {
        X11World w;
        QCOMPARE(w.voice->shortcutLabel(), QStringLiteral("Ctrl+Alt+D"));
        QLineEdit field;
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field));
        field.setFocus();

        // Grabbed, the combination in use never reaches the window; it is a shortcut press.
        QVERIFY(chord({XK_Control_L, XK_Alt_L, XK_d}));
        QTRY_COMPARE(w.hooks.shortPresses, 1);
        w.voice->setShortcutCapture(true);
        // A key alone is swallowed and changes nothing.
        QVERIFY(chord({XK_k}));
        QVERIFY(chord({XK_Control_L, XK_Alt_L, XK_d}));
        QTRY_VERIFY(!w.voice->shortcutCapture());
        QCOMPARE(field.text(), QString());
        QCOMPARE(Setting::voiceKeysym.value(*w.relay.defaults), qint64(XK_d));

        w.voice->setShortcutCapture(true);
        QVERIFY(chord({XK_Shift_L, XK_Super_L, XK_q}));
        QTRY_VERIFY(!w.voice->shortcutCapture());
        QCOMPARE(Setting::voiceKeysym.value(*w.relay.defaults), qint64(XK_q));
        QCOMPARE(Setting::voiceKeyModifiers.value(*w.relay.defaults),
                 qint64((KeyModifier::Shift | KeyModifier::Super).toInt()));
        // Taken at once: a press of it is the shortcut's.
        QVERIFY(chord({XK_Shift_L, XK_Super_L, XK_q}));
        QTRY_COMPARE(w.hooks.shortPresses, 2);
        QCOMPARE(w.voice->shortcutLabel(), QStringLiteral("Shift+Super+Q"));

        w.voice->setShortcutCapture(true);
        QVERIFY(chord({XK_Control_R}));
        QTRY_VERIFY(!w.voice->shortcutCapture());
        QCOMPARE(ShortcutLogic::stored(*w.relay.defaults), ShortcutLogic::Shortcut{});
        QVERIFY(pushToTalkOf(*w.voice).following());
        QCOMPARE(field.text(), QString());

        // Without a capture the keys are the window's again.
        QVERIFY(chord({XK_k}));
        QTRY_COMPARE(field.text(), QStringLiteral("k"));
    }
};

QTEST_MAIN(TestShortcutCaptureX11)
#include "test_shortcut_capture_x11.moc"
