#include "dictation/PushToTalk.h"

#include "dictation/DictationSettings.h"
#include "dictation/ShortcutLogic.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/LoopTimer.h"
#include "platform/ShortcutKeys.h"
#include "ui/IslandSettings.h"

#include <chrono>
#include <utility>

namespace {
std::unique_ptr<LoopTimer> makeTimer(const VoiceControllerTiming& timing) {
    return timing.makeTimer ? timing.makeTimer() : LoopTimer::create();
}
} // namespace

PushToTalk::PushToTalk(Services services, VoiceControllerTiming timing, const VoicePhase& phase,
                       QObject* parent)
    : QObject(parent), m_services(services), m_timing(std::move(timing)), m_phase(phase),
      m_monitorTimer(makeTimer(m_timing)), m_functionTimer(makeTimer(m_timing)),
      m_holdTimer(makeTimer(m_timing)), m_shortcutEventText(tx("尚未收到快捷键")) {
    // The re-check and the sampling repeat until stopped; each wait is started again before its work, which
    // may stop it.
    connect(m_monitorTimer.get(), &LoopTimer::timeout, this, [this] {
        m_monitorTimer->start(std::chrono::milliseconds(m_timing.monitorMs));
        refreshShortcutMonitor(true);
    });
    connect(m_functionTimer.get(), &LoopTimer::timeout, this, [this] {
        startSampling();
        sampleFunctionKey();
    });
    connect(m_holdTimer.get(), &LoopTimer::timeout, this, [this] {
        if (!m_pendingHold)
            return;
        m_pendingHold = false;
        if (m_shortcutCapture || !m_monitoring)
            return;
        if (m_gesture.pressed && !m_gesture.held && !m_gesture.chord) {
            m_gesture.held = true;
            emit startRequested();
        }
    });
    ShortcutKeys& keys = m_services.keys;
    connect(&keys, &ShortcutKeys::grabbedKey, this, &PushToTalk::key);
    connect(&keys, &ShortcutKeys::watchedKey, this, [this](bool down) {
        // A key event while the stand-in key is watched: read the keyboard now, then every 50 ms while held.
        // The stand-in key reads as the event left it: by the time the event is handled a short tap may already
        // be over, and its press must still count before its release.
        sampleFunctionKey([this, down]() -> std::optional<PhysicalKeyboardState::Keys> {
            std::optional<PhysicalKeyboardState::Keys> keys = m_services.keyboard.keysDown();
            if (keys)
                *keys = down ? (*keys | m_fnKeys) : (*keys & ~m_fnKeys);
            return keys;
        });
        if (m_watching && !m_functionTimer->isActive())
            startSampling();
    });
    // The label ("右 Ctrl") is a text of the interface language: views showing it render again.
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &PushToTalk::publish);
    connect(&keys, &ShortcutKeys::lost, this, [this] {
        emit interruptRequested(tx("快捷键拦截中断，录音已停止；请松开按键后重试。").displayString());
        m_grabbed = false;
        m_watching = false;
        m_consumed = false;
        m_monitoredKeyCode.reset(); // rebuilt at the next check
    });
    refreshShortcutLabel();
}

PushToTalk::~PushToTalk() = default;

void PushToTalk::startSampling() {
    m_functionTimer->start(std::chrono::milliseconds(m_timing.sampleMs));
}

void PushToTalk::publish() {
    emit changed();
}

int PushToTalk::storedKeyCode() const {
    const qint64 code = Setting::voiceKeyCode.value(m_services.preferences);
    // A code outside the key range (edited by hand) means the default.
    return code >= 0 && code <= 65535 ? int(code) : ShortcutLogic::kFnKeyCode;
}

qint64 PushToTalk::storedKeyFlags() const {
    const qint64 flags = Setting::voiceKeyFlags.value(m_services.preferences);
    return flags < 0 ? 0 : flags;
}

void PushToTalk::start() {
    refreshShortcutLabel();
    refreshShortcutMonitor(true);
    m_monitorTimer->start(std::chrono::milliseconds(m_timing.monitorMs));
}

void PushToTalk::stop() {
    resetShortcutGesture();
    m_monitorTimer->stop();
    m_functionTimer->stop();
    removeShortcutTap();
    m_monitoredOn.reset();
    m_monitoredKeyCode.reset();
    m_liftedOn.reset();
}

void PushToTalk::requireRelease() {
    resetShortcutGesture();
    m_fnNeedsRelease = true;
    if (m_watching)
        startSampling(); // until the key is seen released
}

void PushToTalk::resetCapture() {
    m_shortcutCapture = false;
    m_captureRefusal = LocalizedText();
    m_liftedOn.reset();
    m_reportedStaleChord = false;
}

void PushToTalk::setEventText(LocalizedText text) {
    m_shortcutEventText = std::move(text);
    m_eventNamesShortcut = false;
}

QString PushToTalk::shortcutLabel() const {
    const int code = storedKeyCode();
    return code == ShortcutLogic::kFnKeyCode
               ? ShortcutLogic::fnLabel()
               : ShortcutLogic::displayString({code, storedKeyFlags() & ShortcutLogic::kModifierMask});
}

void PushToTalk::refreshShortcutLabel() {
    publish();
}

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
    m_consumed = false;
    m_functionTimer->stop();
}

void PushToTalk::refreshShortcutMonitor(bool on) {
    if (m_shortcutCapture) {
        m_liftedOn = on; // the monitor comes back as last asked
        return;
    }
    const int code = storedKeyCode();
    if (m_monitoredOn == on && m_monitoredKeyCode == code)
        return;
    removeShortcutTap();
    m_monitoredOn = on;
    m_monitoredKeyCode = code;
    m_monitoring = on;
    resetShortcutGesture();
    m_fnNeedsRelease = true;
    if (!on) {
        publish();
        return;
    }
    if (code == ShortcutLogic::kFnKeyCode) {
        // The stand-in key is watched, never taken: the focused application keeps getting it.
        m_fnKeys.reset();
        for (quint32 keycode : m_services.keys.keycodes(ShortcutLogic::fnKeysym()))
            if (keycode < m_fnKeys.size())
                m_fnKeys.set(keycode);
        m_watching = m_services.keys.watch(ShortcutLogic::fnKeysym());
        // Sampled every 50 ms until it has been seen released, and while held; all the time without key events.
        // No key gives the stand-in (no keyboard map, as without a display): nothing can be held, nothing sampled.
        if (m_fnKeys.any())
            startSampling();
    } else {
        const std::optional<quint32> keysym = ShortcutLogic::keysym(code);
        const ShortcutKeys::Grab grab =
            keysym ? m_services.keys.grab(*keysym, ShortcutLogic::modifiers(storedKeyFlags()))
                   : ShortcutKeys::Grab::Unavailable;
        m_grabbed = grab == ShortcutKeys::Grab::Grabbed;
        if (!m_grabbed) {
            m_monitoredKeyCode.reset(); // tried again at the next check
            setEventText(grab == ShortcutKeys::Grab::Taken
                             ? tx("无法拦截录音快捷键：这个组合键已被桌面或其他程序占用，请换一个。")
                             : tx("无法拦截录音快捷键，请换一个组合键。"));
        }
    }
    qCInfo(lcVoiceShortcut).nospace()
        << "Shortcut monitoring: on=" << on
        << ", pollingFn=" << (code == ShortcutLogic::kFnKeyCode && m_fnKeys.any())
        << ", intercepting=" << m_grabbed;
    publish();
}

void PushToTalk::sampleFunctionKey(KeyReader readKeys, PhysicalReader physicalKeyDown) {
    if (!m_monitoring || m_shortcutCapture || storedKeyCode() != ShortcutLogic::kFnKeyCode)
        return;
    if (!readKeys)
        readKeys = [this] { return m_services.keyboard.keysDown(); };
    if (!physicalKeyDown)
        physicalKeyDown = [this](const PhysicalKeyboardState::Keys& except) {
            return m_services.keyboard.anyKeyDown(except);
        };
    const std::optional<PhysicalKeyboardState::Keys> keys = readKeys();
    const bool down = keys && (*keys & m_fnKeys).any();
    // Sampling goes on while the key is held or must still be seen released (without key events, always).
    if (!down && m_watching)
        m_functionTimer->stop();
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
        if (physical == false) {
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

void PushToTalk::key(bool down, bool repeat) {
    if (m_consumed) {
        if (down)
            return; // a repeat of the held combination
        m_consumed = false;
        shortcutChanged(false, false);
        return;
    }
    if (!down || repeat || !m_monitoring || m_shortcutCapture || storedKeyCode() == ShortcutLogic::kFnKeyCode)
        return;
    m_consumed = true;
    shortcutChanged(true, false);
}

void PushToTalk::setShortcutCapture(bool on) {
    if (on && !m_shortcutCapture) {
        // The grabbed combination never reaches our windows: lifted, it can be pressed there (taken again).
        m_liftedOn = m_monitoredOn;
        removeShortcutTap();
        resetShortcutGesture();
        m_monitoredOn.reset();
        m_monitoredKeyCode.reset();
    }
    const bool ended = m_shortcutCapture && !on;
    m_shortcutCapture = on;
    m_captureRefusal = LocalizedText();
    if (ended)
        resumeMonitor();
    publish();
}

void PushToTalk::resumeMonitor() {
    const std::optional<bool> on = std::exchange(m_liftedOn, std::nullopt);
    if (on)
        refreshShortcutMonitor(*on);
}

void PushToTalk::captureKey(int keyCode, qint64 flags, bool keyDown) {
    if (!m_shortcutCapture)
        return;
    const qint64 modifiers = flags & ShortcutLogic::kModifierMask;
    if (keyDown && keyCode == ShortcutLogic::kEscapeKeyCode && modifiers == 0) {
        setShortcutCapture(false); // the stored shortcut stays
        return;
    }
    const bool accepted = keyCode == ShortcutLogic::kFnKeyCode || (keyDown && modifiers != 0);
    if (!accepted) {
        // A key alone would fire on every press of it while typing.
        if (keyDown) {
            m_captureRefusal =
                tx("单独一个键不能作为录音快捷键：请同时按住 Ctrl、Alt、Shift 或 Super。按 Esc 取消。");
            publish();
        }
        return;
    }
    m_captureRefusal = LocalizedText();
    Setting::voiceKeyCode.set(keyCode, m_services.preferences);
    Setting::voiceKeyFlags.set(keyCode == ShortcutLogic::kFnKeyCode ? 0 : modifiers, m_services.preferences);
    m_shortcutCapture = false;
    resetShortcutGesture();
    m_fnNeedsRelease = true;
    refreshShortcutLabel();
    resumeMonitor();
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

void PushToTalk::shortcutChanged(bool down, bool chord) {
    if (down && chord) {
        cancelHold();
        setShortcutEvent(tx("{0}：检测到其他按键，未启动录音", QString()));
        publish();
        if (m_gesture.pressed) {
            m_gesture.chord = true;
            return;
        }
    } else {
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
        if (toggle && m_phase == VoicePhase::Recording) {
            emit finishRequested();
            return;
        }
        if (m_phase != VoicePhase::Idle && m_phase != VoicePhase::Result) {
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
    m_gesture = Gesture{};
    if (toggle)
        return;
    if (shortPressed)
        emit this->shortPressed();
    else if (holdEnded)
        emit this->holdEnded();
}
