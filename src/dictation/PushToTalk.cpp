/*
 * Turns the events of one global shortcut into requests to start or finish a dictation, or reports
 * of a short press or an ended hold. follow puts the stored shortcut in place, as a watch for a
 * lone modifier key or as a grab for a combination, and does nothing before start or during a
 * capture. Events from either source meet in shortcutChanged, which keeps the gesture; in hold
 * mode the timer decides when a press becomes a start. Capturing a new shortcut lifts the old one
 * until the capture ends.
 */
#include "dictation/PushToTalk.h"

#include "dictation/DictationSettings.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/LoopTimer.h"
#include "platform/ShortcutKeys.h"
#include "ui/IslandSettings.h"

#include <chrono>
#include <utility>

PushToTalk::PushToTalk(Services services, VoiceControllerTiming timing, const VoicePhase& phase,
                       QObject* parent)
    : QObject(parent), m_services(services), m_timing(std::move(timing)), m_phase(phase),
      m_holdTimer(m_timing.makeTimer ? m_timing.makeTimer() : LoopTimer::create()),
      m_shortcutEventText(tx("尚未收到快捷键")) {
    // Runs before the settings signal is connected below, so its writes do not come back through
    // settingChanged.
    ShortcutLogic::migrate(m_services.preferences);
    connect(m_holdTimer.get(), &LoopTimer::timeout, this, [this] {
        // cancelHold clears this flag, so a timeout delivered after it starts nothing.
        if (!m_pendingHold)
            return;
        m_pendingHold = false;
        if (m_shortcutCapture || !m_started)
            return;
        if (m_gesture.pressed && !m_gesture.held && !m_gesture.chord) {
            // Set before the signal, so that the release reports an ended hold and not a short
            // press.
            m_gesture.held = true;
            emit startRequested();
        }
    });
    ShortcutKeys& keys = m_services.keys;
    connect(&keys, &ShortcutKeys::grabbedKey, this, &PushToTalk::key);
    connect(&keys, &ShortcutKeys::watchedKey, this, &PushToTalk::watchedKey);
    connect(&keys, &ShortcutKeys::lost, this, [this] {
        emit interruptRequested(tx("快捷键拦截中断，录音已停止；请松开按键后重试。").displayString());
        // The flags are cleared by hand, as removeShortcutTap would send a release over the lost
        // connection. m_followed has to go too, or follow would find the shortcut unchanged and
        // return.
        m_grabbed = false;
        m_watching = false;
        m_consumed = false;
        m_followed.reset();
        resetShortcutGesture();
        follow(); // on a connection of its own, opened afresh
    });
    connect(&m_services.preferences, &Defaults::changed, this, &PushToTalk::settingChanged);
    // The label ("右 Ctrl") is a text of the interface language: views showing it render again.
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &PushToTalk::publish);
}

PushToTalk::~PushToTalk() = default;

void PushToTalk::publish() {
    emit changed();
}

ShortcutLogic::Shortcut PushToTalk::shortcut() const {
    return ShortcutLogic::stored(m_services.preferences);
}

void PushToTalk::settingChanged(const QString& key) {
    if (m_storing ||
        (key != Setting::voiceKeysym.key() && key != Setting::voiceKeyModifiers.key() &&
         key != Setting::earlierVoiceKeyCode.key() && key != Setting::earlierVoiceKeyFlags.key()))
        return;
    follow();
    publish();
}

void PushToTalk::store(const ShortcutLogic::Shortcut& shortcut) {
    // Both keys change one after the other: the half-written shortcut is never grabbed.
    m_storing = true;
    ShortcutLogic::store(shortcut, m_services.preferences);
    m_storing = false;
}

void PushToTalk::start() {
    m_started = true;
    m_followed.reset(); // a key refused before is tried again
    follow();
    publish();
}

void PushToTalk::stop() {
    m_started = false;
    resetShortcutGesture();
    removeShortcutTap();
    m_followed.reset();
}

void PushToTalk::requireRelease() {
    // The next event of a held key is its release, which ends no gesture that was forgotten.
    resetShortcutGesture();
}

void PushToTalk::resetCapture() {
    m_shortcutCapture = false;
    m_captureRefusal = LocalizedText();
}

void PushToTalk::setEventText(LocalizedText text) {
    m_shortcutEventText = std::move(text);
    m_eventNamesShortcut = false;
}

QString PushToTalk::shortcutLabel() const {
    return ShortcutLogic::displayString(shortcut());
}

// The label is filled in on reading, so an older event shows the current shortcut in the current
// language.
LocalizedText PushToTalk::shortcutEventText() const {
    LocalizedText text = m_shortcutEventText;
    if (m_eventNamesShortcut)
        text.values = QStringList{shortcutLabel()};
    return text;
}

void PushToTalk::setShortcutEvent(LocalizedText text) {
    m_shortcutEventText = std::move(text);
    m_eventNamesShortcut = true;
}

void PushToTalk::removeShortcutTap() {
    if (m_grabbed)
        m_services.keys.ungrab();
    if (m_watching)
        m_services.keys.unwatch();
    m_grabbed = false;
    m_watching = false;
    // Left set, it would make key() swallow the next press as a repeat.
    m_consumed = false;
}

void PushToTalk::follow() {
    if (!m_started || m_shortcutCapture)
        return;
    const ShortcutLogic::Shortcut stored = shortcut();
    if (m_followed == stored)
        return;
    removeShortcutTap();
    resetShortcutGesture();
    // Remembered before the attempt, so a refused shortcut is not tried again on each call; start,
    // a lost connection or a capture resets it.
    m_followed = stored;
    if (ShortcutLogic::watched(stored)) {
        // A modifier key alone is watched, never taken: the focused application keeps getting it, and what it
        // is held with makes it a combination there rather than the shortcut.
        m_watching = m_services.keys.watch(stored.keysym);
        if (!m_watching)
            setEventText(tx("无法拦截录音快捷键，请换一个组合键。"));
    } else {
        const ShortcutKeys::Grab grab = m_services.keys.grab(stored.keysym, stored.modifiers);
        m_grabbed = grab == ShortcutKeys::Grab::Grabbed;
        if (!m_grabbed)
            setEventText(grab == ShortcutKeys::Grab::Taken
                             ? tx("无法拦截录音快捷键：这个组合键已被桌面或其他程序占用，请换一个。")
                             : tx("无法拦截录音快捷键，请换一个组合键。"));
    }
    qCInfo(lcVoiceShortcut).nospace()
        << "Shortcut monitoring: watching=" << m_watching << ", intercepting=" << m_grabbed;
}

// Reduces a held combination to one press and one release: down, down, up passes on a single true
// and a single false. A repeat whose first press was not taken begins no gesture.
void PushToTalk::key(bool down, bool repeat) {
    if (m_consumed) {
        if (down)
            return; // a repeat of the held combination
        m_consumed = false;
        shortcutChanged(false, false);
        return;
    }
    if (!down || repeat || !m_grabbed || m_shortcutCapture)
        return;
    m_consumed = true;
    shortcutChanged(true, false);
}

// Other keys count only on a press; a release ends the gesture even while others are still down.
void PushToTalk::watchedKey(bool down, bool others) {
    if (!m_watching || m_shortcutCapture)
        return;
    // A release whose press was forgotten (or came before the watch) is no gesture's end: shortcutChanged
    // ignores it, as the gesture is not pressed.
    shortcutChanged(down, down && others);
}

void PushToTalk::setShortcutCapture(bool on) {
    if (on && !m_shortcutCapture) {
        // The grabbed combination never reaches our windows: lifted, it can be pressed there (taken again).
        removeShortcutTap();
        resetShortcutGesture();
        m_followed.reset();
    }
    // Worked out before the flag changes, and follow runs after it, because follow returns while a
    // capture is on.
    const bool ended = m_shortcutCapture && !on;
    m_shortcutCapture = on;
    m_captureRefusal = LocalizedText();
    if (ended)
        follow();
    publish();
}

void PushToTalk::restoreDefaultShortcut() {
    // store keeps settingChanged quiet, so the new shortcut must be put in place here; ending a
    // capture does that itself.
    store(ShortcutLogic::Shortcut{});
    resetShortcutGesture();
    if (m_shortcutCapture)
        setShortcutCapture(false);
    else
        follow();
    publish();
}

void PushToTalk::captureKey(ShortcutLogic::Shortcut key, bool keyDown) {
    if (!m_shortcutCapture)
        return;
    key.keysym = ShortcutLogic::normalized(key.keysym);
    if (keyDown && key.keysym == Keysym::kEscape && !key.modifiers) {
        setShortcutCapture(false); // the stored shortcut stays
        return;
    }
    // A lone modifier key is accepted on press or release, anything else only on a press with a
    // modifier: Ctrl+K down is taken, K down is refused with a message, and K up is ignored.
    const bool accepted = ShortcutLogic::watched(key) || (keyDown && key.modifiers);
    if (!accepted) {
        // A key alone would fire on every press of it while typing.
        if (keyDown) {
            m_captureRefusal =
                tx("单独一个键不能作为录音快捷键：请同时按住 Ctrl、Alt、Shift 或 Super。按 Esc 取消。");
            publish();
        }
        return;
    }
    // A key without a name is refused and the capture stays on, so another can be tried.
    if (!ShortcutLogic::keyName(key.keysym)) {
        refuseCaptureKey();
        return;
    }
    m_captureRefusal = LocalizedText();
    store(key);
    m_shortcutCapture = false;
    resetShortcutGesture();
    // Works even when the same shortcut was pressed again, since beginning the capture reset
    // m_followed.
    follow();
    publish();
}

void PushToTalk::refuseCaptureKey() {
    if (!m_shortcutCapture)
        return;
    m_captureRefusal = tx(
        "这个键不能用作录音快捷键：请用字母、数字、空格或方向键等，并同时按住 Ctrl、Alt、Shift 或 Super。按 Esc 取消。");
    publish();
}

void PushToTalk::resetShortcutGesture() {
    cancelHold();
    m_gesture = Gesture{};
}

void PushToTalk::startHoldTimer() {
    m_pendingHold = true;
    m_holdTimer->start(std::chrono::milliseconds(m_timing.holdMs));
}

void PushToTalk::cancelHold() {
    m_pendingHold = false;
    m_holdTimer->stop();
}

// Moves the gesture on by one event. With a hold wait of 300 ms, a release after 200 ms is a short
// press, and one after 400 ms ends a hold that the timer had started.
void PushToTalk::shortcutChanged(bool down, bool chord) {
    if (down && chord) {
        cancelHold();
        setShortcutEvent(tx("{0}：检测到其他按键，未启动录音", QString()));
        publish();
        if (m_gesture.pressed) {
            // Another key joining before the wait is over leaves the press without effect. Once
            // the hold has begun, its release is still reported, because holdEnded does not look
            // at chord.
            m_gesture.chord = true;
            return;
        }
    } else {
        // Drops repeated presses, and releases whose press was forgotten by a reset.
        if (down == m_gesture.pressed)
            return;
        setShortcutEvent(down ? tx("{0}：已收到按下", QString()) : tx("{0}：已收到松开", QString()));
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
        // In toggle mode the press alone acts: the first starts, the next one finishes while
        // recording, and releases are ignored further down.
        if (toggle && m_phase == VoicePhase::Recording) {
            emit finishRequested();
            return;
        }
        if (m_phase != VoicePhase::Idle && m_phase != VoicePhase::Result) {
            // Marking a press in a busy phase as a chord keeps its release from counting as a
            // short press.
            m_gesture.chord = true;
            return;
        }
        if (toggle) {
            emit startRequested();
            return;
        }
        startHoldTimer();
        return;
    }
    cancelHold();
    const bool holdEnded = m_gesture.pressed && m_gesture.held;
    const bool shortPressed = m_gesture.pressed && !m_gesture.held && !m_gesture.chord;
    // Cleared before the signals go out, so a slot that calls back finds no key pressed; the two
    // results were therefore taken first.
    m_gesture = Gesture{};
    if (toggle)
        return;
    // The local flags hide the signals of the same name, hence the explicit this.
    if (shortPressed)
        emit this->shortPressed();
    else if (holdEnded)
        emit this->holdEnded();
}
