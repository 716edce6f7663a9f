#pragma once

// The push-to-talk key of dictation: the gesture machine (hold to dictate, a short press for the island, in
// toggle mode one press to start and the next to finish), the stand-in for Fn that is watched and sampled, a
// grabbed key combination, capture mode for a new combination, the shortcut's label and the monitor's re-check
// (a grab the desktop refused is tried again; an X key grab asks no permission). Part of the voice controller: it
// reads the dictation's phase and asks by signals to start, finish or interrupt the dictation; main thread only.

#include "dictation/DictationTiming.h"
#include "dictation/VoicePhase.h"
#include "l10n/Localization.h"
#include "platform/PhysicalKeyboardState.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Defaults;
class LoopTimer;
class ShortcutKeys;

class PushToTalk : public QObject {
    Q_OBJECT
public:
    struct Gesture {
        bool pressed = false;
        bool held = false;
        bool chord = false;
    };
    // The keys down now, as the session has them; nothing when they cannot be read.
    using KeyReader = std::function<std::optional<PhysicalKeyboardState::Keys>()>;
    // Whether a physical key other than except is down; nothing when the keyboard cannot be read.
    using PhysicalReader = std::function<std::optional<bool>(const PhysicalKeyboardState::Keys& except)>;

    struct Services {
        ShortcutKeys& keys;
        PhysicalKeyboardState& keyboard;
        Defaults& preferences;
    };

    // phase: the dictation's, as the controller keeps it.
    PushToTalk(Services services, VoiceControllerTiming timing, const VoicePhase& phase,
               QObject* parent = nullptr);
    ~PushToTalk() override;

    bool shortcutCapture() const { return m_shortcutCapture; }
    // In the interface language of the moment: "右 Ctrl" is a text of its own.
    QString shortcutLabel() const;
    LocalizedText shortcutEventText() const;
    // During a capture: why the last key pressed was not taken (empty before any, and outside a capture).
    const LocalizedText& captureRefusal() const { return m_captureRefusal; }
    const Gesture& gesture() const { return m_gesture; }
    bool fnNeedsRelease() const { return m_fnNeedsRelease; }
    // The grabbed combination is held down: while it is, the keyboard is grabbed along with it.
    bool holdsKeyboard() const { return m_consumed; }

    // The monitor and its re-check every second; stop removes both and the sampling.
    void start();
    void stop();
    // The stored key changed (or the language): the views show the label anew.
    void refreshShortcutLabel();
    // Sets the monitor up for the stored key, unless it already is; off removes it.
    void refreshShortcutMonitor(bool on);
    void sampleFunctionKey(KeyReader readKeys = {}, PhysicalReader physicalKeyDown = {});
    void key(bool down, bool repeat);
    // Escape alone ends the capture; a key press it cannot take says why (captureRefusal()).
    void captureKey(int keyCode, qint64 flags, bool keyDown);
    // A key without a stored code was pressed during the capture: it cannot be a shortcut, with any modifier.
    void refuseCaptureKey();
    void setShortcutCapture(bool on);
    void shortcutChanged(bool down, bool chord);
    void resetShortcutGesture();
    // After a dictation was interrupted: the key must be seen released before it counts again.
    void requireRelease();
    // The reset of the voice input: capture mode off and the stale-chord report forgotten; then its event text.
    void resetCapture();
    void setEventText(LocalizedText text);

signals:
    void changed();
    // A hold (or, in toggle mode, a press) starts a dictation.
    void startRequested();
    // In toggle mode, the press that ends the recording.
    void finishRequested();
    // A short press: the island's action.
    void shortPressed();
    // The key held for a dictation was released.
    void holdEnded();
    // The key cannot be followed any more: the dictation stops (message: already rendered).
    void interruptRequested(QString message);

private:
    void removeShortcutTap();
    // The monitor as it was before a capture lifted it, once the capture is over.
    void resumeMonitor();
    void startHoldTimer();
    void cancelHold();
    void startSampling();
    int storedKeyCode() const;
    qint64 storedKeyFlags() const;
    void publish();
    // An event about the shortcut: its label, value 0, is filled in when the text is read.
    void setShortcutEvent(LocalizedText text);

    Services m_services;
    VoiceControllerTiming m_timing;
    const VoicePhase& m_phase;
    std::unique_ptr<LoopTimer> m_monitorTimer;
    std::unique_ptr<LoopTimer> m_functionTimer;
    std::unique_ptr<LoopTimer> m_holdTimer;
    bool m_shortcutCapture = false;
    bool m_monitoring = false;
    LocalizedText m_shortcutEventText;
    LocalizedText m_captureRefusal;
    bool m_eventNamesShortcut = false;
    Gesture m_gesture;
    bool m_pendingHold = false; // the hold timer runs for the current press
    bool m_grabbed = false;
    bool m_watching = false;
    bool m_consumed = false;
    std::optional<bool> m_monitoredOn;
    // Whether the monitor ran when a capture lifted it; nothing: none to resume.
    std::optional<bool> m_liftedOn;
    std::optional<int> m_monitoredKeyCode;
    bool m_fnNeedsRelease = true;
    bool m_reportedStaleChord = false;
    PhysicalKeyboardState::Keys m_fnKeys;
};
