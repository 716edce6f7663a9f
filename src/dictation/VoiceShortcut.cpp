#include "dictation/DictationSettings.h"
#include "dictation/VoiceController.h"

#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/ShortcutKeys.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

void VoiceController::refreshShortcutLabel() {
    const int code = storedKeyCode();
    m_shortcutLabel =
        code == ShortcutLogic::kFnKeyCode
            ? ShortcutLogic::fnLabel()
            : ShortcutLogic::displayString({code, storedKeyFlags() & ShortcutLogic::kModifierMask});
    publish();
}

void VoiceController::removeShortcutTap() {
    if (m_grabbed)
        m_services.keys.ungrab();
    if (m_watching)
        m_services.keys.unwatch();
    m_grabbed = false;
    m_watching = false;
    m_consumed = false;
    m_functionTimer.stop();
}

// Does nothing while both the permission and the key code match the last armed state. Otherwise
// the old grab or watch is released before the new one is taken, so the two are not held together.
void VoiceController::refreshShortcutMonitor(bool granted) {
    const int code = storedKeyCode();
    if (m_monitoredPermission == granted && m_monitoredKeyCode == code)
        return;
    removeShortcutTap();
    m_monitoredPermission = granted;
    m_monitoredKeyCode = code;
    m_accessibilityGranted = granted;
    resetShortcutGesture();
    // A key already down when monitoring starts must not count as a press: sampleFunctionKey
    // ignores it until one sample shows it released.
    m_fnNeedsRelease = true;
    if (!granted) {
        interrupt(tx("辅助功能权限未开启，录音已停止；文字已保留。").displayString());
        publish();
        return;
    }
    if (code == ShortcutLogic::kFnKeyCode) {
        // The stand-in key is watched, never taken: the focused application keeps getting it.
        m_fnKeys.reset();
        // One keysym can sit on several keycodes, so all of them go into the set; a keycode beyond
        // the set's size is skipped.
        for (quint32 keycode : m_services.keys.keycodes(ShortcutLogic::fnKeysym()))
            if (keycode < m_fnKeys.size())
                m_fnKeys.set(keycode);
        m_watching = m_services.keys.watch(ShortcutLogic::fnKeysym());
        // Sampled every 50 ms until it has been seen released, and while held; all the time without key events.
        m_functionTimer.start();
    } else {
        const std::optional<quint32> keysym = ShortcutLogic::keysym(code);
        const ShortcutKeys::Grab grab =
            keysym ? m_services.keys.grab(*keysym, ShortcutLogic::modifiers(storedKeyFlags()))
                   : ShortcutKeys::Grab::Unavailable;
        // Only a successful grab is remembered, because removeShortcutTap ungrabs only when
        // m_grabbed is set.
        m_grabbed = grab == ShortcutKeys::Grab::Grabbed;
        if (!m_grabbed) {
            m_monitoredKeyCode.reset(); // tried again at the next check
            m_shortcutEventText = grab == ShortcutKeys::Grab::Taken
                                      ? tx("无法拦截录音快捷键：这个组合键已被桌面或其他程序占用，请换一个。")
                                      : tx("无法拦截录音快捷键，请换一个组合键。");
        }
    }
    qCInfo(lcVoiceShortcut).nospace()
        << "Shortcut monitoring: permission=" << granted
        << ", pollingFn=" << (code == ShortcutLogic::kFnKeyCode) << ", intercepting=" << m_grabbed;
    publish();
}

// Takes one sample of the keyboard and reports it as a press, a chord or a release. An empty
// reader is replaced by the keyboard service, so a caller can supply its own key states.
void VoiceController::sampleFunctionKey(KeyReader readKeys, PhysicalReader physicalKeyDown) {
    if (!m_accessibilityGranted || m_shortcutCapture || storedKeyCode() != ShortcutLogic::kFnKeyCode)
        return;
    if (!readKeys)
        readKeys = [this] { return m_services.keyboard.keysDown(); };
    if (!physicalKeyDown)
        physicalKeyDown = [this](const PhysicalKeyboardState::Keys& except) {
            return m_services.keyboard.anyKeyDown(except);
        };
    const std::optional<PhysicalKeyboardState::Keys> keys = readKeys();
    // A failed read gives no keys and therefore counts as released; this also keeps the later
    // dereference of keys valid, since it is reached only when down is true.
    const bool down = keys && (*keys & m_fnKeys).any();
    // Sampling goes on while the key is held or must still be seen released (without key events, always).
    if (!down && m_watching)
        m_functionTimer.stop();
    if (m_fnNeedsRelease) {
        if (down)
            return;
        m_fnNeedsRelease = false;
        m_reportedStaleChord = false;
        shortcutChanged(false, false);
        return;
    }
    if (!down) {
        m_reportedStaleChord = false;
        shortcutChanged(false, false);
        return;
    }
    bool chord = false;
    if ((*keys & ~m_fnKeys).any()) {
        const std::optional<bool> physical = physicalKeyDown(m_fnKeys);
        // Only a definite "no other key is down" overrules the session's key state. An unknown
        // answer is not equal to false, so it still counts as a chord and blocks the recording.
        if (physical == false) {
            // Logged once per press, not at every sample; the flag is cleared when the key is seen
            // released.
            if (!m_reportedStaleChord) {
                qCInfo(lcVoiceShortcut)
                    << "Ignoring stale session chord: physical keyboard keys are released";
                m_reportedStaleChord = true;
            }
        } else {
            chord = true;
        }
    }
    shortcutChanged(true, chord);
}

void VoiceController::key(bool down, bool repeat) {
    // While a press is consumed, its release is handled before the permission and capture checks,
    // so a gesture that has begun can still end when those change in between.
    if (m_consumed) {
        if (down)
            return; // a repeat of the held combination
        m_consumed = false;
        shortcutChanged(false, false);
        return;
    }
    if (!down || repeat || !m_accessibilityGranted || m_shortcutCapture ||
        storedKeyCode() == ShortcutLogic::kFnKeyCode)
        return;
    m_consumed = true;
    shortcutChanged(true, false);
}

void VoiceController::setShortcutCapture(bool on) {
    m_shortcutCapture = on;
    publish();
}

void VoiceController::captureKey(int keyCode, qint64 flags, bool keyDown) {
    if (!m_shortcutCapture)
        return;
    const qint64 modifiers = flags & ShortcutLogic::kModifierMask;
    // The Fn key is accepted on press or release. Any other key needs a press together with at
    // least one modifier, so a plain letter is ignored and capture goes on.
    const bool accepted = keyCode == ShortcutLogic::kFnKeyCode || (keyDown && modifiers != 0);
    if (!accepted)
        return;
    Setting::voiceKeyCode.set(keyCode, m_services.preferences);
    Setting::voiceKeyFlags.set(keyCode == ShortcutLogic::kFnKeyCode ? 0 : modifiers, m_services.preferences);
    m_shortcutCapture = false;
    resetShortcutGesture();
    // The key just chosen may still be held; without this, the Fn key would start a dictation as
    // soon as it was captured.
    m_fnNeedsRelease = true;
    refreshShortcutLabel();
}

void VoiceController::resetShortcutGesture() {
    m_pendingHold = 0;
    m_gesture = Gesture{};
}

void VoiceController::startDictation() {
    begin(captureInput());
}

// Each press gets its own serial, and zero in m_pendingHold means that none is waiting. If press 1
// is released early and press 2 follows, the timer of press 1 finds 2 instead of 1 and does
// nothing.
void VoiceController::startHoldTimer() {
    const quint64 hold = ++m_holdSerial;
    m_pendingHold = hold;
    QPointer<VoiceController> self(this);
    QTimer::singleShot(m_timing.holdMs, this, [this, hold] {
        if (m_pendingHold != hold)
            return; // cancelled
        m_pendingHold = 0;
        if (m_shortcutCapture || !m_accessibilityGranted)
            return;
        if (m_gesture.pressed && !m_gesture.held && !m_gesture.chord) {
            m_gesture.held = true;
            startDictation();
        }
    });
}

// Acts on changes only: a repeated state without a chord returns early, so steady sampling causes
// no second start. In toggle mode the press does the work and the release does nothing; otherwise
// the hold timer starts the recording and the release ends it.
void VoiceController::shortcutChanged(bool down, bool chord) {
    const QString chordText = m_shortcutLabel;
    if (down && chord) {
        m_pendingHold = 0;
        m_shortcutEventText = tx("{0}：检测到其他按键，未启动录音", chordText);
        publish();
        // A chord during a known press only marks it. When the chord comes with the first sample,
        // the code goes on and records the press as already spoiled, so letting go of the other
        // key does not start a recording.
        if (m_gesture.pressed) {
            m_gesture.chord = true;
            return;
        }
    } else {
        if (down == m_gesture.pressed)
            return;
        m_shortcutEventText =
            down ? tx("{0}：已收到按下", m_shortcutLabel) : tx("{0}：已收到松开", m_shortcutLabel);
        publish();
    }
    qCInfo(lcVoiceShortcut).nospace() << "Voice shortcut changed: down=" << down;
    const bool toggle = Setting::voiceToggle.value(m_services.preferences);
    if (down) {
        m_gesture = Gesture{true, false, false};
        if (chord) {
            m_gesture.chord = true;
            return;
        }
        if (toggle && m_phase == VoicePhase::Recording) {
            finish();
            return;
        }
        if (m_phase != VoicePhase::Idle && m_phase != VoicePhase::Result) {
            // Marking the press as a chord while another phase is busy makes its release count
            // neither as a short press nor as the end of a hold.
            m_gesture.chord = true;
            return;
        }
        if (toggle) {
            startDictation();
            return;
        }
        startHoldTimer();
        return;
    }
    m_pendingHold = 0;
    // A release before the hold time gives held false and calls shortPress; one after the timer
    // fired gives held true and calls endHold, even if a chord came later. A chord before the
    // timer gives neither. Both values must be read before the gesture is reset.
    const bool holdEnded = m_gesture.pressed && m_gesture.held;
    const bool shortPressed = m_gesture.pressed && !m_gesture.held && !m_gesture.chord;
    m_gesture = Gesture{};
    if (toggle)
        return;
    if (shortPressed) {
        if (shortPress)
            shortPress();
    } else if (holdEnded) {
        endHold();
    }
}
