#pragma once

// Puts dictated text into the focused text field of another application, normally Codex's composer: capture
// the field when a dictation starts, and later paste into it through the clipboard and the paste key, then read
// it back until it shows the expected text.
//
//     CodexInputResult<CodexInputTarget> target = input.capture();
//     CodexInputResult<VoiceSpan> span = co_await input.fill(text, *target);
//
// Nothing is pasted into a field that changed since its capture, nor into a window other than the captured
// one: the active window and its process are read again right before the keystroke. Dictated text is never
// logged (only lengths and roles).

#include "l10n/Localization.h"
#include "platform/Accessibility.h"
#include "speech/VoiceLocal.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>
#include <variant>

class Defaults;
class DesktopFocus;
class KeySender;
class PasteBoard;

enum class CodexInputError {
    NoAccessibilityBus, // the session's AT-SPI bus cannot be reached, so no field can be read
    Target,
    Focus,
    Unreadable,
    Selection,
    Placeholder,
    Changed,
    Unsupported,
    Unconfirmed,
};

LocalizedText codexInputErrorText(CodexInputError error);
// "focus", "changed" …
QString codexInputErrorName(CodexInputError error);

template <typename T> class CodexInputResult {
public:
    // An empty result (waiting helpers need one) reads as unconfirmed.
    CodexInputResult() : m_value(CodexInputError::Unconfirmed) {}
    CodexInputResult(T value) : m_value(std::move(value)) {}
    CodexInputResult(CodexInputError error) : m_value(error) {}
    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(m_value); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    CodexInputError error() const { return std::get<1>(m_value); }

private:
    std::variant<T, CodexInputError> m_value;
};

// The captured field.
struct CodexInputTarget {
    qint64 pid = 0;
    quint64 window = 0; // the active window it was captured in
    AccessibleElement element;
    QString text;
    qsizetype location = 0; // the selection, in UTF-16 units of text
    qsizetype length = 0;
    bool emptyPlaceholder = false;
    bool ambiguousPlaceholder = false;
    QString appName;
};

struct CodexInputTiming {
    int readIntervalMs = 50;
    int reads = 20;
    // The target must fetch the clipboard (or report the insertion) within this long after the keystroke.
    int fetchTimeoutMs = 2000;
    // How many reads captureFocused makes at most.
    int focusReads = 20;
    // How long settleSwitch waits at most for the desktop's switch to be set (a few calls of the bus's time-out).
    int switchWaitMs = 3000;
    // How many reads captureSettled makes at most: an application that puts its fields on the bus once the
    // switch is on takes a moment to.
    int exposeReads = 100;
};

// What filling dictated text into other applications can do now, as the status and voice pages say it.
enum class FillOutlook {
    NoBus,          // no accessibility bus: dictated text can only be copied
    BusOnDemand,    // the session bus starts the accessibility bus when a dictation first looks for a field
    SwitchOnDemand, // the desktop's switch is off; a dictation that looks for a field turns it on
    On,             // the switch is on: applications expose their fields
    Filled,         // the switch is off, yet the last dictation filled another application's field
    SwitchRefused,  // the switch did not turn on: only applications that expose their fields regardless fill
    NoField,        // the switch did not turn on, and the last dictation found no field
    SwitchUnread,   // the accessibility bus runs, but its switch cannot be read
};

class CodexInput : public QObject {
    Q_OBJECT
public:
    using Timing = CodexInputTiming;

    // The texts Codex's composer shows when empty, matched exactly.
    static const QStringList& composerLabels();
    // The class of Codex's rich-text composer editor.
    static const QString kEditorClass;

    // defaults: where it marks that it switched the desktop's accessibility on, until it switches it off.
    CodexInput(Accessibility& accessibility, DesktopFocus& focus, PasteBoard& pasteBoard, KeySender& keys,
               Defaults& defaults, Timing timing = Timing(), QObject* parent = nullptr);

    // keyboardGrabbed: this application's push-to-talk combination is held and with it the keyboard. X then
    // takes the focus from the other application's window until the key is released, and GTK applications
    // report their field as no longer focused: the field last seen focused in that application stands in.
    CodexInputResult<CodexInputTarget> capture(bool keyboardGrabbed = false);
    // capture, read again while no field has the focus (Focus), up to focusReads reads one readInterval apart:
    // an application takes the focus back a moment after a key grab ends, and reports the focus a grab took a
    // moment after it began (GTK does so when idle).
    QCoro::Task<CodexInputResult<CodexInputTarget>> captureFocused(bool keyboardGrabbed = false);
    // Follows the desktop's focus changes (what capture needs while the keyboard is grabbed).
    void followFocus(bool on);
    // At the voice service's start: follows the focus while the accessibility bus runs, from the moment it
    // appears (a grab at the first dictation then finds the field last focused); where none runs, following it
    // would start one in a session that may never dictate. And where a run that switched the desktop's
    // accessibility on ended without switching it off (it was killed), switches it off again.
    void start();
    // At the voice service's stop: follows nothing more, and switches the desktop's accessibility off where it
    // switched it on.
    void stop();
    // Called whenever a dictation looks for another application's field, not when the voice service starts, as
    // the switch starts dconf and both the accessibility bus: follows the focus, and switches the desktop's
    // accessibility on where it is off (prepareAccessibility). Where no bus runs yet, the switch starts it, and
    // until it is set capture finds no field (captureSettled looks again).
    void engage();
    // The switch engage() began to set is not set yet.
    bool switching() const { return m_switching || (m_restoring && m_engaged); }
    // Waits until it is, at most switchWaitMs: applications that expose their fields only while the switch is
    // on begin to once it is.
    QCoro::Task<void> settleSwitch();
    // A dictation's field looked for again once the switch is set, as captureFocused does, for up to
    // exposeReads reads where the switch was being set.
    QCoro::Task<CodexInputResult<CodexInputTarget>> captureSettled(bool keyboardGrabbed);

    // What filling into other applications can do now; asking starts nothing (no accessibility bus, no dconf).
    QCoro::Task<FillOutlook> outlook();
    // While on (each on matched by an off), outlookChanged also tells when the accessibility bus came or went.
    void followOutlook(bool on);
    // How a dictation's text went to another application: filled (none), or the failure that stopped it.
    void noteFill(std::optional<CodexInputError> failure);
    // The active window is one of this application's (capture() then refuses with Target).
    bool ownWindowActive();
    QCoro::Task<CodexInputResult<VoiceSpan>> fill(QString text, CodexInputTarget into);
    // Switches the desktop's accessibility on when it is off (applications expose their fields from then on,
    // most only those started or reading it from then on); where no bus runs yet, starts the bus with it on.
    // Remembers that it did, in the defaults first, so that a run killed before it switches it off again has
    // the next start do it.
    QCoro::Task<void> prepareAccessibility();
    // Switches it off again only when prepareAccessibility switched it on: a screen reader's setting is never
    // touched.
    void releaseAccessibility();
    QJsonObject capability();

    static bool unchanged(const CodexInputTarget& a, const CodexInputTarget& b);
    static bool isPlaceholderDisplay(const QString& text, const QStringList& labels);
    bool hasEmptyParagraph(const AccessibleElement& element);

signals:
    // What outlook() answers may have changed: the switch was set, a dictation filled or found no field, the
    // voice service stopped, or (while followed) the accessibility bus came or went.
    void outlookChanged();

private:
    // capture, read again while no field has the focus, up to reads reads one readInterval apart.
    QCoro::Task<CodexInputResult<CodexInputTarget>> captureWithin(bool keyboardGrabbed, int reads);
    // Waits for the clipboard fetch or the insertion event after the keystroke.
    QCoro::Task<bool> waitForFetch(quint64 fetchesBefore, AccessibleElement element);
    QCoro::Task<CodexInputResult<bool>> confirm(VoiceSpan span, CodexInputTarget target);

    // Switches back a switch a killed run left on.
    QCoro::Task<void> restoreSwitch();
    void busChanged();
    void watchBus();

    enum class LastFill { None, Filled, NoField };

    Accessibility& m_accessibility;
    DesktopFocus& m_focus;
    PasteBoard& m_pasteBoard;
    KeySender& m_keys;
    Defaults& m_defaults;
    Timing m_timing;
    bool m_started = false;
    bool m_engaged = false;
    bool m_switchedOn = false;
    bool m_switching = false;
    bool m_busStarting = false; // the switch is starting the bus
    bool m_restoring = false;
    bool m_switchRefused = false; // set, and it stayed off
    LastFill m_lastFill = LastFill::None;
    int m_outlookFollowers = 0;
};
