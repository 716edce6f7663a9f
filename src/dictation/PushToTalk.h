#pragma once

// The push-to-talk key of dictation: the gesture machine (hold to dictate, a short press for the island, in
// toggle mode one press to start and the next to finish) over the stored key, which is grabbed when it is a
// combination and watched when it is a modifier key alone (Right Ctrl by default); capture mode for a new key;
// the shortcut's label. The stored key is followed through the settings store's change signal, at once. Part of
// the voice controller: it reads the dictation's phase and asks by signals to start, finish or interrupt the
// dictation; main thread only.

#include "dictation/DictationTiming.h"
#include "dictation/ShortcutLogic.h"
#include "dictation/VoicePhase.h"
#include "l10n/Localization.h"

#include <QObject>
#include <QString>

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

    struct Services {
        ShortcutKeys& keys;
        Defaults& preferences;
    };

    // phase: the dictation's, as the controller keeps it. A shortcut stored in the earlier form is rewritten in
    // the keysym form here, once.
    PushToTalk(Services services, VoiceControllerTiming timing, const VoicePhase& phase,
               QObject* parent = nullptr);
    ~PushToTalk() override;

    bool shortcutCapture() const { return m_shortcutCapture; }
    ShortcutLogic::Shortcut shortcut() const;
    // In the interface language of the moment: "右 Ctrl" is a text of its own.
    QString shortcutLabel() const;
    LocalizedText shortcutEventText() const;
    // During a capture: why the last key pressed was not taken (empty before any, and outside a capture).
    const LocalizedText& captureRefusal() const { return m_captureRefusal; }
    const Gesture& gesture() const { return m_gesture; }
    // The stored key is grabbed or watched now: its presses are heard.
    bool following() const { return m_grabbed || m_watching; }
    // The grabbed combination is held down: while it is, the keyboard is grabbed along with it.
    bool holdsKeyboard() const { return m_consumed; }

    // Follows the stored key from now on (a grab the desktop refuses is tried again when the key changes or at
    // the next start); stop lets it go.
    void start();
    void stop();
    // A key of the grabbed combination went down (repeat: still held) or up.
    void key(bool down, bool repeat);
    // The watched key went down or up; others: another key is held with it.
    void watchedKey(bool down, bool others);
    // Escape alone ends the capture; a key press it cannot take says why (captureRefusal()). A modifier key
    // alone is taken on its release.
    void captureKey(ShortcutLogic::Shortcut key, bool keyDown);
    // A key without a name was pressed during the capture: it cannot be a shortcut, with any modifier.
    void refuseCaptureKey();
    void setShortcutCapture(bool on);
    // Right Ctrl alone again: the stored shortcut is forgotten and a capture ends.
    void restoreDefaultShortcut();
    void shortcutChanged(bool down, bool chord);
    void resetShortcutGesture();
    // After a dictation was interrupted: the press under way is forgotten, so the key counts again only once it
    // was released and pressed anew.
    void requireRelease();
    // The reset of the voice input: capture mode off and its refusal forgotten; then its event text.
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
    // Grabs or watches the stored key, unless it already is (or a capture runs, or the key is not followed).
    void follow();
    void removeShortcutTap();
    void settingChanged(const QString& key);
    void store(const ShortcutLogic::Shortcut& shortcut);
    void startHoldTimer();
    void cancelHold();
    void publish();
    // An event about the shortcut: its label, value 0, is filled in when the text is read.
    void setShortcutEvent(LocalizedText text);

    Services m_services;
    VoiceControllerTiming m_timing;
    const VoicePhase& m_phase;
    std::unique_ptr<LoopTimer> m_holdTimer;
    bool m_started = false;
    bool m_shortcutCapture = false;
    // Both keys of the shortcut are being written: followed once, after.
    bool m_storing = false;
    LocalizedText m_shortcutEventText;
    LocalizedText m_captureRefusal;
    bool m_eventNamesShortcut = false;
    Gesture m_gesture;
    bool m_pendingHold = false; // the hold timer runs for the current press
    bool m_grabbed = false;
    bool m_watching = false;
    bool m_consumed = false;
    // The key grabbed or watched, or tried and refused; nothing: none yet.
    std::optional<ShortcutLogic::Shortcut> m_followed;
};
