// The push-to-talk key under a real voice controller, its keys delivered by the fake: the gesture machine
// starting dictations, Right Ctrl watched alone and a grabbed combination. A dictation that starts without ready
// models ends at once in result, which shows the start.
#include "DictationFixture.h"
#include "fakes/FakeLoopTimer.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

const int kHoldMs = VoiceControllerTiming().holdMs;
const KeyModifiers kCtrlAlt = KeyModifier::Control | KeyModifier::Alt;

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
        c().start();
    }
    ~ShortcutWorld() { c().stop(); }
    // Right Ctrl, watched, goes down or up; others: another key is held with it.
    void rightControl(bool down, bool others = false) { shortcut.watchedPress(down, others); }
    void storeCombination(quint32 keysym, KeyModifiers modifiers) {
        Setting::voiceKeysym.set(keysym, *relay.defaults);
        Setting::voiceKeyModifiers.set(modifiers.toInt(), *relay.defaults);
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
    // A key held from before the watch: its release does nothing; the next press and hold starts.
    void heldFromBeforeTheWatch() {
        ShortcutWorld w;
        QVERIFY(pushToTalkOf(w.c()).following());
        QCOMPARE(w.shortcut.watched, std::optional<quint32>(0xffe4));
        QCOMPARE(w.c().shortcutLabel(), tx("右 Ctrl").displayString());
        w.rightControl(false);
        w.holdTimePasses();
        QVERIFY(!w.started());
        QCOMPARE(w.c().shortcutEventText().key, QStringLiteral("尚未收到快捷键"));
        w.rightControl(true);
        QVERIFY(pushToTalkOf(w.c()).gesture().pressed);
        QVERIFY(w.startsAfterHold());
        QVERIFY(pushToTalkOf(w.c()).gesture().held);
        w.rightControl(false);
        QVERIFY(!pushToTalkOf(w.c()).gesture().pressed);
        QCOMPARE(w.hooks.shortPresses, 0);
    }

    // The press under way forgotten (an interrupted dictation): the key counts again once released and pressed
    // anew.
    void forgottenPressNeedsARelease() {
        ShortcutWorld w;
        w.rightControl(true);
        pushToTalkOf(w.c()).requireRelease();
        QVERIFY(!pushToTalkOf(w.c()).gesture().pressed);
        w.rightControl(false);
        QCOMPARE(w.hooks.shortPresses, 0);
        w.rightControl(true);
        w.rightControl(false);
        QCOMPARE(w.hooks.shortPresses, 1);
    }

    // Where keys cannot be watched (no display, no XInput2), nothing is followed and the reason is shown.
    void watchRefused() {
        ShortcutWorld w;
        w.shortcut.canWatch = false;
        w.c().stop();
        w.c().start();
        QVERIFY(!pushToTalkOf(w.c()).following());
        QCOMPARE(w.c().shortcutEventText().key, QStringLiteral("无法拦截录音快捷键，请换一个组合键。"));
        w.rightControl(true);
        QVERIFY(!pushToTalkOf(w.c()).gesture().pressed);
    }

    void shortPress() {
        ShortcutWorld w;
        w.rightControl(true);
        w.rightControl(false);
        QCOMPARE(w.hooks.shortPresses, 1);
        w.holdTimePasses();
        QVERIFY(!w.started());
    }

    // Another key held with Right Ctrl: no dictation, and its release does nothing.
    void chord_data() {
        QTest::addColumn<bool>("atPress"); // held when Right Ctrl went down, else pressed while it is down
        QTest::newRow("held at the press") << true;
        QTest::newRow("pressed while held") << false;
    }
    void chord() {
        QFETCH(bool, atPress);
        ShortcutWorld w;
        w.rightControl(true, atPress);
        if (!atPress)
            w.rightControl(true, true);
        QCOMPARE(w.c().shortcutEventText().key, QStringLiteral("{0}：检测到其他按键，未启动录音"));
        QVERIFY(pushToTalkOf(w.c()).gesture().chord);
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
        w.rightControl(false);
        QCOMPARE(w.hooks.shortPresses, 0);
    }

    // Toggle mode: a press starts at once and its release does nothing; the next press finishes.
    void toggleMode() {
        ShortcutWorld w;
        w.models.isReady = true;
        Setting::voiceToggle.set(true, *w.relay.defaults);
        w.finals({QStringLiteral("toggled")});
        w.rightControl(true);
        QCOMPARE(w.c().phase(), VoicePhase::Preparing);
        w.rightControl(false);
        QTRY_COMPARE(w.c().phase(), VoicePhase::Recording);
        w.rightControl(true);
        QCOMPARE(w.c().phase(), VoicePhase::Transcribing);
        w.rightControl(false);
        QVERIFY(w.settle());
        QCOMPARE(w.c().text(), QStringLiteral("toggled"));
        QCOMPARE(w.hooks.shortPresses, 0);
    }

    // Alt+Space: grabbed as stored; repeats are swallowed; a hold starts, the release ends the hold.
    void grabbedCombination() {
        ShortcutWorld w;
        w.storeCombination(' ', KeyModifier::Alt);
        QCOMPARE(w.c().shortcutLabel(), QStringLiteral("Alt+Space"));
        QVERIFY(w.shortcut.grabbed);
        QCOMPARE(w.shortcut.grabbed->first, quint32(' '));
        QCOMPARE(w.shortcut.grabbed->second, KeyModifiers(KeyModifier::Alt));
        QVERIFY(!w.shortcut.watched);
        w.shortcut.press(true);
        w.shortcut.press(true, true);
        w.shortcut.press(true, true);
        QVERIFY(w.startsAfterHold());
        w.shortcut.press(false);
        QVERIFY(!pushToTalkOf(w.c()).gesture().pressed);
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
        // The desktop's switch is on already: only the grab decides (a switch being set is looked again for
        // whatever the entry, firstCaptureWaitsForTheSwitch).
        w.accessibility.exposedValue = true;
        w.input->followFocus(true);
        Setting::voiceToggle.set(true, *w.relay.defaults); // a press starts at once
        w.storeCombination(' ', kCtrlAlt);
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

    // The first dictation switches the desktop's accessibility on; an application that puts its fields on the
    // bus only once it is on does so a moment later. The field is looked for again once the switch is set, and
    // becomes the destination while the recording prepares, whichever way the dictation began (the shortcut, or
    // the island's button); one that never shows leaves the text to copy.
    void firstCaptureWaitsForTheSwitch_data() {
        QTest::addColumn<bool>("exposes");
        QTest::addColumn<bool>("shortcut");
        QTest::newRow("the field shows once the switch is on") << true << true;
        QTest::newRow("no field shows") << false << true;
        QTest::newRow("begun from the island, the field shows") << true << false;
        QTest::newRow("begun from the island, no field shows") << false << false;
    }
    void firstCaptureWaitsForTheSwitch() {
        QFETCH(bool, exposes);
        QFETCH(bool, shortcut);
        ShortcutWorld w;
        w.models.isReady = true;
        w.finals({QStringLiteral("dictated")});
        w.accessibility.focus(DictationWorld::kPid, nullptr); // nothing of the application on the bus yet
        w.accessibility.onSetExposed = [&w, exposes](bool on) {
            if (on && exposes)
                QTimer::singleShot(20, &w.c(),
                                   [&w] { w.accessibility.focus(DictationWorld::kPid, w.field); });
        };
        if (shortcut) {
            w.rightControl(true);
            w.holdTimePasses();
        } else {
            w.c().begin(w.c().captureInput());
        }
        QCOMPARE(w.c().phase(), VoicePhase::Preparing);
        QCOMPARE(w.c().destinationLabelText().key, QStringLiteral("文字暂存"));
        QCOMPARE(w.accessibility.exposedValue, std::optional<bool>(false)); // being set
        const std::optional<QString> destination =
            exposes ? std::optional<QString>(QStringLiteral("gedit")) : std::nullopt;
        QTRY_COMPARE(w.c().phase(), VoicePhase::Recording);
        QTRY_COMPARE(w.c().destinationLabelText().raw, destination);
        QCOMPARE(w.accessibility.exposedValue, std::optional<bool>(true));
        w.keys.onPaste = [&w] {
            w.board.fetch();
            w.field->text = QStringLiteral("dictated");
            w.field->caret = 8;
        };
        if (shortcut)
            w.rightControl(false);
        else
            w.c().finish();
        QVERIFY(w.settle());
        QCOMPARE(w.c().filled(), exposes);
        QCOMPARE(w.keys.pastes, exposes ? 1 : 0);
    }

    // A combination the desktop holds is reported; it is tried again when the stored key changes and at the
    // next start.
    void takenCombination() {
        ShortcutWorld w;
        w.shortcut.answer = ShortcutKeys::Grab::Taken;
        const int grabs = w.shortcut.grabs;
        w.storeCombination(' ', kCtrlAlt);
        QCOMPARE(w.c().shortcutEventText().key,
                 QStringLiteral("无法拦截录音快捷键：这个组合键已被桌面或其他程序占用，请换一个。"));
        QVERIFY(!pushToTalkOf(w.c()).following());
        QCOMPARE(w.shortcut.grabs, grabs + 2); // Space alone first, then with its modifiers
        w.shortcut.answer = ShortcutKeys::Grab::Grabbed;
        w.storeCombination(' ', KeyModifier::Super);
        QCOMPARE(w.shortcut.grabs, grabs + 3);
        QVERIFY(pushToTalkOf(w.c()).following());
        w.storeCombination(' ', KeyModifier::Super); // nothing changed now
        QCOMPARE(w.shortcut.grabs, grabs + 3);
        w.shortcut.answer = ShortcutKeys::Grab::Taken;
        w.storeCombination(' ', kCtrlAlt);
        w.shortcut.answer = ShortcutKeys::Grab::Grabbed;
        w.c().stop();
        w.c().start();
        QVERIFY(pushToTalkOf(w.c()).following());
        QCOMPARE(w.shortcut.grabbed, std::make_optional(std::make_pair(quint32(' '), kCtrlAlt)));
    }

    // The capture takes a letter only with a modifier, stores it as its keysym (a capital as its letter) and
    // the modifiers held, and follows it at once.
    void captureAndLabels() {
        ShortcutWorld w;
        w.c().setShortcutCapture(true);
        w.c().captureKey({'a', {}}, true); // a letter without modifiers is not taken
        QVERIFY(w.c().shortcutCapture());
        w.c().captureKey({'D', KeyModifier::Control}, true);
        QVERIFY(!w.c().shortcutCapture());
        QCOMPARE(Setting::voiceKeysym.value(*w.relay.defaults), qint64('d'));
        QCOMPARE(Setting::voiceKeyModifiers.value(*w.relay.defaults), qint64(KeyModifier::Control));
        QCOMPARE(w.c().shortcutLabel(), QStringLiteral("Ctrl+D"));
        QCOMPARE(w.shortcut.grabbed,
                 std::make_optional(std::make_pair(quint32('d'), KeyModifiers(KeyModifier::Control))));
        // Linux's way of writing a shortcut: every modifier by name, in the desktop's order.
        const KeyModifiers all =
            KeyModifier::Shift | KeyModifier::Control | KeyModifier::Alt | KeyModifier::Super;
        QCOMPARE(ShortcutLogic::displayString({0xff08, all}),
                 QStringLiteral("Ctrl+Alt+Shift+Super+Backspace"));
        QCOMPARE(ShortcutLogic::displayString({0xff61, KeyModifier::Super}), QStringLiteral("Super+·"));
        // Every key the earlier form could store has a name here.
        for (int code = 0; code < 128; ++code)
            if (const std::optional<ShortcutLogic::Shortcut> key = ShortcutLogic::fromEarlierForm(code, 0))
                QVERIFY2(ShortcutLogic::keyName(key->keysym), qPrintable(QString::number(code)));
        QCOMPARE(ShortcutLogic::keyName(0xffbe), std::optional<QString>(QStringLiteral("F1")));
        QCOMPARE(ShortcutLogic::keyName(0xff61), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestVoiceShortcut)
#include "test_voice_shortcut.moc"
