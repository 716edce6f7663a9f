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
};

class CodexInput : public QObject {
    Q_OBJECT
public:
    using Timing = CodexInputTiming;

    // The texts Codex's composer shows when empty, matched exactly.
    static const QStringList& composerLabels();
    // The class of Codex's rich-text composer editor.
    static const QString kEditorClass;

    CodexInput(Accessibility& accessibility, DesktopFocus& focus, PasteBoard& pasteBoard, KeySender& keys,
               Timing timing = Timing(), QObject* parent = nullptr);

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
    // At the voice service's start: follows the focus when the accessibility bus runs already (a grab at the
    // first dictation then finds the field last focused); where none runs, following it would start one in a
    // session that may never dictate.
    void followFocusWhereRunning();
    // Follows the focus and switches the desktop's accessibility on (prepareAccessibility), once: called when a
    // dictation first looks for another application's field, not when the voice service starts, as the switch
    // starts dconf and both the accessibility bus. disengage undoes both, at the voice service's stop.
    void engage();
    void disengage();
    // The active window is one of this application's (capture() then refuses with Target).
    bool ownWindowActive();
    QCoro::Task<CodexInputResult<VoiceSpan>> fill(QString text, CodexInputTarget into);
    // Switches the desktop's accessibility on when it is off (applications started from then on expose their
    // fields); remembers that it did.
    QCoro::Task<void> prepareAccessibility();
    // Switches it off again only when prepareAccessibility switched it on: a screen reader's setting is never
    // touched.
    void releaseAccessibility();
    QJsonObject capability();

    static bool unchanged(const CodexInputTarget& a, const CodexInputTarget& b);
    static bool isPlaceholderDisplay(const QString& text, const QStringList& labels);
    bool hasEmptyParagraph(const AccessibleElement& element);

private:
    // Waits for the clipboard fetch or the insertion event after the keystroke.
    QCoro::Task<bool> waitForFetch(quint64 fetchesBefore, AccessibleElement element);
    QCoro::Task<CodexInputResult<bool>> confirm(VoiceSpan span, CodexInputTarget target);

    Accessibility& m_accessibility;
    DesktopFocus& m_focus;
    PasteBoard& m_pasteBoard;
    KeySender& m_keys;
    Timing m_timing;
    bool m_switchedOn = false;
    bool m_engaged = false;
};
