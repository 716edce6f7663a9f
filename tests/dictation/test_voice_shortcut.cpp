// The push-to-talk key with an injected key reader: the gesture machine, the stand-in for Fn and a grabbed
// combination. A dictation that starts without ready models ends at once in result, which shows the start.
#include "DictationFixture.h"
#include "fakes/FakeLoopTimer.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {

constexpr size_t kControlR = 105; // FakeShortcutKeys' key code for Right Control
constexpr size_t kOther = 38;
const int kHoldMs = VoiceControllerTiming().holdMs;
const int kSampleMs = VoiceControllerTiming().sampleMs;

using Keys = PhysicalKeyboardState::Keys;

Keys keys(std::initializer_list<size_t> down) {
    Keys k;
    for (size_t code : down)
        k.set(code);
    return k;
}

// The push-to-talk key's waits, made before the world so that its timing can hand them out.
struct ShortcutTimers {
    std::shared_ptr<QList<QPointer<FakeLoopTimer>>> made = std::make_shared<QList<QPointer<FakeLoopTimer>>>();

    VoiceControllerTiming timing() const {
        VoiceControllerTiming timing = DictationWorld::fastTiming();
        timing.makeTimer = [made = made]() -> std::unique_ptr<LoopTimer> {
            // The relay world's fake clock is the shared one by then.
            auto timer = std::make_unique<FakeLoopTimer>(dynamic_cast<FakeClock*>(&Clock::shared()));
            *made << timer.get();
            return timer;
        };
        return timing;
    }
};

struct ShortcutWorld : ShortcutTimers, DictationWorld {
    ShortcutWorld() : DictationWorld(false, ShortcutTimers::timing()) {
        models.isReady = false;
        c().refreshShortcutMonitor(true);
    }
    // One sample of the stand-in key; physical answers whether a physical key other than it is down.
    void sample(Keys down, std::optional<bool> physical = true) {
        c().sampleFunctionKey([down] { return std::optional<Keys>(down); },
                              [physical](const Keys&) { return physical; });
    }
    // Ends the running wait of this length; false when none runs.
    bool fire(int ms) {
        for (const QPointer<FakeLoopTimer>& timer : *made)
            if (timer && timer->isActive() && timer->interval() == std::chrono::milliseconds(ms))
                return timer->fire();
        return false;
    }
    // The hold time passes: the hold wait ends if one runs.
    void holdTimePasses() { fire(kHoldMs); }
    // One tick of the stand-in key's sampling, which runs on its own between key events.
    bool sampleTick() { return fire(kSampleMs); }
    bool started() const { return controller->phase() == VoicePhase::Result; }
    bool startsAfterHold() {
        if (started())
            return false; // never before the hold time
        if (!fire(kHoldMs))
            return false;
        return QTest::qWaitFor([this] { return started(); }, 2000);
    }
};

} // namespace

class TestVoiceShortcut : public QObject {
    Q_OBJECT
private slots:
    // The key already held when the monitor was built does nothing until it was released once.
    void standInMustBeReleasedFirst() {
        ShortcutWorld w;
        QVERIFY(w.c().fnNeedsRelease());
        QCOMPARE(w.shortcut.watched, std::optional<quint32>(0xffe4));
        QCOMPARE(w.c().shortcutLabel(), tx("右 Ctrl").displayString());
        w.sample(keys({kControlR}));
        w.holdTimePasses();
        QVERIFY(!w.started());
        QCOMPARE(w.c().shortcutEventText().key, QStringLiteral("尚未收到快捷键"));
        w.sample(keys({}));
        QVERIFY(!w.c().fnNeedsRelease());
        w.sample(keys({kControlR}));
        QVERIFY(w.c().shortcutGesture().pressed);
        QVERIFY(w.startsAfterHold());
        QVERIFY(w.c().shortcutGesture().held);
        w.sample(keys({}));
        QVERIFY(!w.c().shortcutGesture().pressed);
        QCOMPARE(w.hooks.shortPresses, 0);
    }

    // The key is sampled from the start, so its first release is seen without any key event.
    void releaseSeenWithoutKeyEvents() {
        ShortcutWorld w;
        w.keyboard.keys = keys({kControlR});
        QVERIFY(w.sampleTick());
        QVERIFY(w.c().fnNeedsRelease());
        w.keyboard.keys = keys({});
        QVERIFY(w.sampleTick());
        QVERIFY(!w.c().fnNeedsRelease());
    }

    // Without key events the stand-in is sampled all the time; when no key gives it (no keyboard map, as without
    // a display), nothing can be held and nothing is sampled.
    void sampledOnlyWhileItCanBeHeld() {
        ShortcutWorld w;
        w.shortcut.canWatch = false;
        w.c().refreshShortcutMonitor(false);
        w.c().refreshShortcutMonitor(true);
        for (int i = 0; i < 3; ++i)
            QVERIFY(w.sampleTick());
        w.shortcut.mapped = false;
        w.c().refreshShortcutMonitor(false);
        w.c().refreshShortcutMonitor(true);
        QVERIFY(!w.sampleTick());
    }

    void shortPress() {
        ShortcutWorld w;
        w.sample(keys({}));
        w.sample(keys({kControlR}));
        w.sample(keys({}));
        QCOMPARE(w.hooks.shortPresses, 1);
        w.holdTimePasses();
        QVERIFY(!w.started());
    }

    // Another key held with the stand-in: no dictation, and its release does nothing. A key only the session
    // still reports (no physical key down) is a stale chord and is ignored.
    void chordAndStaleChord() {
        {
            ShortcutWorld w;
            w.sample(keys({}));
            w.sample(keys({kControlR, kOther}), true);
            QCOMPARE(w.c().shortcutEventText().key, QStringLiteral("{0}：检测到其他按键，未启动录音"));
            QVERIFY(w.c().shortcutGesture().chord);
            // The shortcut's name, alone and in the event, follows a live language switch; views hear of it.
            L10n::applyPreference(QStringLiteral("zh-Hans"));
            QSignalSpy changed(&w.c(), &VoiceController::changed);
            L10n::applyPreference(QStringLiteral("en"));
            QVERIFY(!changed.isEmpty());
            QCOMPARE(w.c().shortcutLabel(), QStringLiteral("Right Ctrl"));
            QCOMPARE(w.c().shortcutEventText().values, QStringList{QStringLiteral("Right Ctrl")});
            L10n::applyPreference(QStringLiteral("zh-Hans"));
            QCOMPARE(w.c().shortcutEventText().displayString(),
                     QStringLiteral("右 Ctrl：检测到其他按键，未启动录音"));
            w.holdTimePasses();
            QVERIFY(!w.started());
            w.sample(keys({}));
            QCOMPARE(w.hooks.shortPresses, 0);
        }
        {
            ShortcutWorld w;
            w.sample(keys({}));
            w.sample(keys({kControlR, kOther}), false);
            QVERIFY(!w.c().shortcutGesture().chord);
            QVERIFY(w.startsAfterHold());
        }
        {
            // An unreadable keyboard: the chord is trusted.
            ShortcutWorld w;
            w.sample(keys({}));
            w.sample(keys({kControlR, kOther}), std::nullopt);
            QVERIFY(w.c().shortcutGesture().chord);
        }
        {
            // A key pressed while the stand-in is already held turns the press into a chord.
            ShortcutWorld w;
            w.sample(keys({}));
            w.sample(keys({kControlR}));
            w.sample(keys({kControlR, kOther}), true);
            w.holdTimePasses();
            QVERIFY(!w.started());
        }
    }

    // Toggle mode: a press starts at once and its release does nothing; the next press finishes.
    void toggleMode() {
        ShortcutWorld w;
        w.models.isReady = true;
        Setting::voiceToggle.set(true, *w.relay.defaults);
        w.finals({QStringLiteral("toggled")});
        w.sample(keys({}));
        w.sample(keys({kControlR}));
        QCOMPARE(w.c().phase(), VoicePhase::Preparing);
        w.sample(keys({}));
        QTRY_COMPARE(w.c().phase(), VoicePhase::Recording);
        w.sample(keys({kControlR}));
        QCOMPARE(w.c().phase(), VoicePhase::Transcribing);
        w.sample(keys({}));
        QVERIFY(w.settle());
        QCOMPARE(w.c().text(), QStringLiteral("toggled"));
        QCOMPARE(w.hooks.shortPresses, 0);
    }

    // Option+Space: grabbed as Alt+Space; repeats are swallowed; a hold starts, the release ends the hold.
    void grabbedCombination() {
        ShortcutWorld w;
        Setting::voiceKeyCode.set(49, *w.relay.defaults);
        Setting::voiceKeyFlags.set(ShortcutLogic::kAlt, *w.relay.defaults);
        w.c().refreshShortcutLabel();
        QCOMPARE(w.c().shortcutLabel(), QStringLiteral("Alt+Space"));
        w.c().refreshShortcutMonitor(true);
        QVERIFY(w.shortcut.grabbed);
        QCOMPARE(w.shortcut.grabbed->first, quint32(' '));
        QCOMPARE(w.shortcut.grabbed->second, KeyModifiers(KeyModifier::Alt));
        QVERIFY(!w.shortcut.watched);
        w.shortcut.press(true);
        w.shortcut.press(true, true);
        w.shortcut.press(true, true);
        QVERIFY(w.startsAfterHold());
        w.shortcut.press(false);
        QVERIFY(!w.c().shortcutGesture().pressed);
        QCOMPARE(w.hooks.shortPresses, 0);
    }

    // Held, the combination grabs the keyboard, and X keeps the focus from the other application's window until
    // it is released (GTK then reports its field as not focused). The field the focus was last seen on is the
    // destination, also when that report comes only after the start; a start without the grab (the island's
    // record button) takes no field that has no focus.
    void grabHidesTheFocusedField_data() {
        QTest::addColumn<bool>("focused"); // the field keeps reporting the focus (Qt ignores such grabs)
        QTest::addColumn<QString>(
            "seen"); // what the focus was last seen on at the start: field, button, none
        QTest::addColumn<bool>("grabbed"); // started by the combination
        QTest::addColumn<bool>("filled");  // the destination is the field
        QTest::newRow("focus kept") << true << "field" << true << true;
        QTest::newRow("focus taken by the grab") << false << "field" << true << true;
        QTest::newRow("its report after the start") << false << "none" << true << true;
        QTest::newRow("focus last on a button") << false << "button" << true << false;
        QTest::newRow("no grab: the island's button") << false << "field" << false << false;
    }
    void grabHidesTheFocusedField() {
        QFETCH(bool, focused);
        QFETCH(QString, seen);
        QFETCH(bool, grabbed);
        QFETCH(bool, filled);
        ShortcutWorld w;
        w.models.isReady = true;
        w.finals({QStringLiteral("dictated")});
        w.input->followFocus(true);
        Setting::voiceToggle.set(true, *w.relay.defaults); // a press starts at once
        Setting::voiceKeyCode.set(49, *w.relay.defaults);
        Setting::voiceKeyFlags.set(ShortcutLogic::kControl | ShortcutLogic::kAlt, *w.relay.defaults);
        w.c().refreshShortcutMonitor(true);
        QVERIFY(w.shortcut.grabbed);
        std::shared_ptr<FakeAccessibility::Node> button = w.accessibility.add(QStringLiteral("button"));
        button->role = AccessibleRole::Other;
        if (!focused)
            w.accessibility.focus(DictationWorld::kPid, nullptr);
        w.accessibility.lastSeen(DictationWorld::kPid, seen == QLatin1String("field")    ? w.field
                                                       : seen == QLatin1String("button") ? button
                                                                                         : nullptr);
        if (grabbed)
            w.shortcut.press(true);
        else
            w.c().begin(w.c().captureInput());
        QCOMPARE(w.c().phase(), VoicePhase::Preparing);
        if (seen == QLatin1String("none")) {
            QCOMPARE(w.c().destinationLabelText().key, QStringLiteral("文字暂存"));
            w.accessibility.lastSeen(DictationWorld::kPid, w.field); // the application reports it now
        }
        const std::optional<QString> destination =
            filled ? std::optional<QString>(QStringLiteral("gedit")) : std::nullopt;
        QTRY_COMPARE(w.c().destinationLabelText().raw, destination);
        QTRY_COMPARE(w.c().phase(), VoicePhase::Recording);
        if (grabbed)
            w.shortcut.press(false);
        // Back where it was with the grab's end (a look still under way may see it there).
        w.accessibility.focus(DictationWorld::kPid, seen == QLatin1String("button") ? button : w.field);
        w.keys.onPaste = [&w] {
            w.board.fetch();
            w.field->text = QStringLiteral("dictated");
            w.field->caret = 8;
        };
        w.c().finish();
        QVERIFY(w.settle());
        QCOMPARE(w.c().filled(), filled);
        QCOMPARE(w.keys.pastes, filled ? 1 : 0);
        QCOMPARE(*w.field->text, filled ? QStringLiteral("dictated") : QString());
    }

    // A combination the desktop holds is reported and tried again at the next check.
    void takenCombination() {
        ShortcutWorld w;
        w.shortcut.answer = ShortcutKeys::Grab::Taken;
        Setting::voiceKeyCode.set(49, *w.relay.defaults);
        Setting::voiceKeyFlags.set(ShortcutLogic::kControl | ShortcutLogic::kAlt, *w.relay.defaults);
        w.c().refreshShortcutMonitor(true);
        QCOMPARE(w.c().shortcutEventText().key,
                 QStringLiteral("无法拦截录音快捷键：这个组合键已被桌面或其他程序占用，请换一个。"));
        QCOMPARE(w.shortcut.grabs, 1);
        w.c().refreshShortcutMonitor(true);
        QCOMPARE(w.shortcut.grabs, 2);
        w.shortcut.answer = ShortcutKeys::Grab::Grabbed;
        w.c().refreshShortcutMonitor(true);
        QCOMPARE(w.shortcut.grabs, 3);
        w.c().refreshShortcutMonitor(true); // nothing changed now
        QCOMPARE(w.shortcut.grabs, 3);
    }

    void captureAndLabels() {
        ShortcutWorld w;
        w.c().setShortcutCapture(true);
        w.c().captureKey(0, 0, true); // a letter without modifiers is not taken
        QVERIFY(w.c().shortcutCapture());
        w.c().captureKey(2, ShortcutLogic::kControl | (1 << 16), true);
        QVERIFY(!w.c().shortcutCapture());
        QCOMPARE(Setting::voiceKeyCode.value(*w.relay.defaults), 2);
        QCOMPARE(Setting::voiceKeyFlags.value(*w.relay.defaults), ShortcutLogic::kControl);
        QCOMPARE(w.c().shortcutLabel(), QStringLiteral("Ctrl+D"));
        QCOMPARE(ShortcutLogic::displayString({29, ShortcutLogic::kSuper}), QStringLiteral("Super+·"));
        // Linux's way of writing a shortcut: every modifier by name, in the desktop's order.
        QCOMPARE(ShortcutLogic::displayString({51, ShortcutLogic::kModifierMask}),
                 QStringLiteral("Ctrl+Alt+Shift+Super+Backspace"));
        QCOMPARE(ShortcutLogic::displayString({36, ShortcutLogic::kControl}), QStringLiteral("Ctrl+Enter"));
        QCOMPARE(ShortcutLogic::keysym(29), std::nullopt);
        QCOMPARE(ShortcutLogic::keysym(36), std::optional<quint32>(0xff0d));
        // The capture maps keysyms back: every code with a keysym comes back as itself.
        for (int code = 0; code < 128; ++code)
            if (const std::optional<quint32> keysym = ShortcutLogic::keysym(code))
                QCOMPARE(ShortcutLogic::keyCode(*keysym), std::optional<int>(code));
        QCOMPARE(ShortcutLogic::keyCode('K'), std::optional<int>(40));
        QCOMPARE(ShortcutLogic::keyCode(0xffbe), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestVoiceShortcut)
#include "test_voice_shortcut.moc"
