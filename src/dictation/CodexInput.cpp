#include "dictation/CodexInput.h"

#include "dictation/DictationSettings.h"
#include "platform/Defaults.h"
#include "platform/DesktopFocus.h"
#include "platform/KeySender.h"
#include "platform/Log.h"
#include "platform/PasteBoard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <memory>

namespace {

constexpr int kParagraphLevels = 3;
constexpr int kParagraphWidth = 16;

// A character offset of the accessibility bus as UTF-16 units of text; nothing beyond its end.
std::optional<qsizetype> utf16Offset(const QString& text, qint64 characters) {
    if (characters < 0)
        return std::nullopt;
    qsizetype units = 0;
    for (qint64 c = 0; c < characters; ++c) {
        if (units >= text.size())
            return std::nullopt;
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size() &&
                  text.at(units + 1).isLowSurrogate())
                     ? 2
                     : 1;
    }
    return units;
}

QStringList classesOf(const std::optional<QString>& attribute) {
    return attribute ? attribute->split(QLatin1Char(' '), Qt::SkipEmptyParts) : QStringList();
}

} // namespace

const QString CodexInput::kEditorClass = QStringLiteral("ProseMirror");

const QStringList& CodexInput::composerLabels() {
    static const QStringList labels{
        QStringLiteral("与 Codex 协作"),
        QStringLiteral("與 Codex 協作"),
        QStringLiteral("和 Codex 一起工作"),
        QStringLiteral("Work with Codex"),
        QStringLiteral("描述你的目标，定义可衡量的成果，以获得最佳效果"),
        QStringLiteral("Describe your goal, define measurable outcomes for best results"),
        QStringLiteral("描述你的任务以生成套餐…"),
        QStringLiteral("Describe your task to generate a plan..."),
    };
    return labels;
}

LocalizedText codexInputErrorText(CodexInputError error) {
    switch (error) {
    case CodexInputError::NoAccessibilityBus:
        return tx("无法连接辅助功能总线（AT-SPI），未填入。");
    case CodexInputError::Target:
        return tx("没有可用的前台输入位置，未填入。");
    case CodexInputError::Focus:
        return tx("光标不在可确认的输入框，未填入。");
    case CodexInputError::Unreadable:
        return tx("无法读取输入框的文字。");
    case CodexInputError::Selection:
        return tx("无法读取输入框的光标或选区。");
    case CodexInputError::Placeholder:
        return tx("无法区分占位提示和草稿，未填入。");
    case CodexInputError::Changed:
        return tx("原输入框、文字或选区已变化，未填入。");
    case CodexInputError::Unsupported:
        return tx("此输入框不支持当前粘贴方式，未填入，请复制后手动粘贴。");
    case CodexInputError::Unconfirmed:
        return tx("已请求粘贴，但结果未确认；请先检查原输入框，避免重复粘贴。");
    }
    return {};
}

QString codexInputErrorName(CodexInputError error) {
    switch (error) {
    case CodexInputError::NoAccessibilityBus:
        return QStringLiteral("no-accessibility-bus");
    case CodexInputError::Target:
        return QStringLiteral("target");
    case CodexInputError::Focus:
        return QStringLiteral("focus");
    case CodexInputError::Unreadable:
        return QStringLiteral("unreadable");
    case CodexInputError::Selection:
        return QStringLiteral("selection");
    case CodexInputError::Placeholder:
        return QStringLiteral("placeholder");
    case CodexInputError::Changed:
        return QStringLiteral("changed");
    case CodexInputError::Unsupported:
        return QStringLiteral("unsupported");
    case CodexInputError::Unconfirmed:
        return QStringLiteral("unconfirmed");
    }
    return {};
}

CodexInput::CodexInput(Accessibility& accessibility, DesktopFocus& focus, PasteBoard& pasteBoard,
                       KeySender& keys, Defaults& defaults, Timing timing, QObject* parent)
    : QObject(parent), m_accessibility(accessibility), m_focus(focus), m_pasteBoard(pasteBoard), m_keys(keys),
      m_defaults(defaults), m_timing(timing) {
    connect(&m_accessibility, &Accessibility::busChanged, this, &CodexInput::busChanged);
}

bool CodexInput::isPlaceholderDisplay(const QString& text, const QStringList& labels) {
    for (const QString& candidate : labels + composerLabels()) {
        if (candidate.isEmpty())
            continue;
        if (text == candidate || text == candidate + QLatin1Char('\n'))
            return true;
    }
    return false;
}

bool CodexInput::hasEmptyParagraph(const AccessibleElement& element) {
    QList<AccessibleElement> level{element};
    for (int depth = 0; depth < kParagraphLevels && !level.isEmpty(); ++depth) {
        QList<AccessibleElement> next;
        for (const AccessibleElement& item :
             level.first(std::min<qsizetype>(level.size(), kParagraphWidth))) {
            if (classesOf(m_accessibility.attribute(item, QStringLiteral("class")))
                    .contains(QStringLiteral("placeholder")))
                return true;
            if (depth + 1 < kParagraphLevels)
                next += m_accessibility.children(item, kParagraphWidth);
        }
        level = next;
    }
    return false;
}

bool CodexInput::unchanged(const CodexInputTarget& a, const CodexInputTarget& b) {
    return a.pid == b.pid && a.window == b.window && a.element == b.element && a.text == b.text &&
           a.location == b.location && a.length == b.length && a.emptyPlaceholder == b.emptyPlaceholder &&
           a.ambiguousPlaceholder == b.ambiguousPlaceholder;
}

bool CodexInput::ownWindowActive() {
    const std::optional<ActiveWindow> active = m_focus.activeWindow();
    return active && active->pid == QCoreApplication::applicationPid();
}

void CodexInput::followFocus(bool on) {
    m_accessibility.watchFocus(on);
}

void CodexInput::start() {
    if (m_started)
        return;
    m_started = true;
    watchBus();
    if (m_accessibility.running())
        followFocus(true);
    restoreSwitch();
}

void CodexInput::stop() {
    m_started = false;
    m_engaged = false;
    followFocus(false);
    watchBus();
    releaseAccessibility();
    m_switchRefused = false;
    m_lastFill = LastFill::None;
    emit outlookChanged();
}

void CodexInput::watchBus() {
    m_accessibility.watchBus(m_started || m_outlookFollowers > 0);
}

void CodexInput::busChanged() {
    // An accessibility bus started after the voice service (by the first GTK application, say): the focus is
    // followed from now on, so that a grab at the first dictation finds the field last focused.
    if (m_started && m_accessibility.running())
        followFocus(true);
    emit outlookChanged();
}

void CodexInput::followOutlook(bool on) {
    m_outlookFollowers = std::max(0, m_outlookFollowers + (on ? 1 : -1));
    watchBus();
}

void CodexInput::engage() {
    m_engaged = true;
    // Following the focus starts the bus: where none runs yet, the switch starts it (prepareAccessibility).
    if (m_accessibility.running())
        followFocus(true);
    prepareAccessibility();
}

QCoro::Task<void> CodexInput::settleSwitch() {
    QPointer<CodexInput> self(this);
    QElapsedTimer waited;
    waited.start();
    while (switching() && waited.elapsed() < m_timing.switchWaitMs) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(m_timing.readIntervalMs));
        if (!self)
            co_return;
    }
}

void CodexInput::noteFill(std::optional<CodexInputError> failure) {
    const LastFill last = !failure                             ? LastFill::Filled
                          : *failure == CodexInputError::Focus ? LastFill::NoField
                                                               : LastFill::None;
    if (last == m_lastFill)
        return;
    m_lastFill = last;
    emit outlookChanged();
}

QCoro::Task<FillOutlook> CodexInput::outlook() {
    QPointer<CodexInput> self(this);
    const AccessibilityBus bus = co_await m_accessibility.busState();
    if (!self || bus == AccessibilityBus::Missing)
        co_return FillOutlook::NoBus;
    if (bus == AccessibilityBus::OnDemand)
        co_return FillOutlook::BusOnDemand;
    const std::optional<bool> on = co_await m_accessibility.exposed();
    if (!self)
        co_return FillOutlook::NoBus;
    if (on == true)
        co_return FillOutlook::On;
    // A field filled with the switch off (GTK exposes its fields whatever it says) says more than the switch.
    if (m_lastFill == LastFill::Filled)
        co_return FillOutlook::Filled;
    if (!on)
        co_return FillOutlook::SwitchUnread;
    if (m_switchRefused)
        co_return m_lastFill == LastFill::NoField ? FillOutlook::NoField : FillOutlook::SwitchRefused;
    co_return FillOutlook::SwitchOnDemand;
}

CodexInputResult<CodexInputTarget> CodexInput::capture(bool keyboardGrabbed) {
    // Nothing is read while the switch starts the bus: reading would start it first (captureSettled looks then).
    if (m_busStarting)
        return CodexInputError::Focus;
    if (!m_accessibility.available())
        return CodexInputError::NoAccessibilityBus;
    const std::optional<ActiveWindow> active = m_focus.activeWindow();
    if (!active || active->pid <= 0 || active->pid == QCoreApplication::applicationPid())
        return CodexInputError::Target;
    AccessibleElement element = m_accessibility.focusedElement(active->pid);
    if (element.isNull() && keyboardGrabbed)
        element = m_accessibility.lastFocused(active->pid);
    if (element.isNull())
        return CodexInputError::Focus;
    const std::optional<AccessibleRole> role = m_accessibility.role(element);
    if (role == AccessibleRole::PasswordText)
        return CodexInputError::Focus;

    QStringList labels;
    const std::optional<QString> placeholder =
        m_accessibility.attribute(element, QStringLiteral("placeholder-text"));
    for (const std::optional<QString>& label :
         {m_accessibility.description(element), m_accessibility.name(element), placeholder})
        if (label)
            labels << *label;
    // The composer's own handling (its labels, the empty paragraph, the editor class) follows its placeholder,
    // whichever application shows it.
    bool composer = false;
    for (const QString& label : std::as_const(labels))
        composer = composer || composerLabels().contains(label);

    const std::optional<bool> enabled = m_accessibility.enabled(element);
    if (enabled == false || (role != AccessibleRole::Entry && role != AccessibleRole::Text)) {
        const QString roleName = role ? m_accessibility.roleName(element) : QStringLiteral("missing");
        // The role and flags only: never the field's text.
        qCInfo(lcVoiceInput).nospace() << "Composer rejected: role=" << roleName << ", named=" << composer
                                       << ", writable=" << m_accessibility.editable(element);
        return CodexInputError::Focus;
    }

    const std::optional<AccessibleText> read = m_accessibility.text(element);
    if (!read)
        return CodexInputError::Unreadable;
    QString text = read->text;
    qint64 start = read->caret;
    qint64 end = read->caret;
    if (read->selection) {
        start = read->selection->first;
        end = read->selection->second;
    }
    if (start < 0 || end < start || end > read->characters)
        return CodexInputError::Selection;
    // The bus counts characters (GTK), but Qt's bridge counts UTF-16 units; the reported length tells which,
    // and differs only when the text holds characters outside the basic plane.
    const bool utf16Units = read->characters != text.toUcs4().size() && read->characters == text.size();
    const std::optional<qsizetype> location =
        utf16Units ? std::optional<qsizetype>(start) : utf16Offset(text, start);
    const std::optional<qsizetype> endUnits =
        utf16Units ? std::optional<qsizetype>(end) : utf16Offset(text, end);
    if (!location || !endUnits)
        return CodexInputError::Selection;
    qsizetype length = *endUnits - *location;

    bool shows = false;
    bool paragraph = false;
    if (text.isEmpty()) {
    } else if (placeholder && text == *placeholder) {
        shows = true;
        paragraph = composer && hasEmptyParagraph(element);
    } else if (composer && isPlaceholderDisplay(text, labels)) {
        shows = true;
        paragraph = hasEmptyParagraph(element);
    }
    if (shows)
        qCInfo(lcVoiceInput).nospace()
            << "Composer empty display: paragraphMarker=" << paragraph << ", displayLength=" << text.size()
            << ", selectionStart=" << *location << ", selectionLength=" << length;

    QString appName = m_focus.processName(active->pid);
    if (appName.isEmpty())
        appName = tx("原应用").displayString();
    // The composer's editor ends its text with an extra line feed that is not part of the draft.
    if (composer && !shows && text.endsWith(QStringLiteral("\n\n")) &&
        classesOf(m_accessibility.attribute(element, QStringLiteral("class"))).contains(kEditorClass)) {
        text.chop(1);
        const qsizetype m = text.size();
        const qsizetype newLocation = std::min(*location, m);
        const qsizetype newEnd = std::min(*location + length, m);
        length = newEnd - newLocation;
        return CodexInputTarget{active->pid, active->window,      element, text, newLocation, length,
                                paragraph,   shows && !paragraph, appName};
    }
    return CodexInputTarget{active->pid, active->window,      element, text, *location, length,
                            paragraph,   shows && !paragraph, appName};
}

QCoro::Task<CodexInputResult<CodexInputTarget>> CodexInput::captureFocused(bool keyboardGrabbed) {
    return captureWithin(keyboardGrabbed, m_timing.focusReads);
}

QCoro::Task<CodexInputResult<CodexInputTarget>> CodexInput::captureSettled(bool keyboardGrabbed) {
    QPointer<CodexInput> self(this);
    const bool switching = this->switching();
    co_await settleSwitch();
    if (!self)
        co_return CodexInputError::Focus;
    co_return co_await captureWithin(keyboardGrabbed, switching ? m_timing.exposeReads : m_timing.focusReads);
}

QCoro::Task<CodexInputResult<CodexInputTarget>> CodexInput::captureWithin(bool keyboardGrabbed, int reads) {
    QPointer<CodexInput> self(this);
    CodexInputResult<CodexInputTarget> target = capture(keyboardGrabbed);
    for (int read = 1; !target && target.error() == CodexInputError::Focus && read < reads; ++read) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(m_timing.readIntervalMs));
        if (!self)
            co_return CodexInputError::Focus;
        target = capture(keyboardGrabbed);
    }
    co_return target;
}

QCoro::Task<bool> CodexInput::waitForFetch(quint64 fetchesBefore, AccessibleElement element) {
    QPointer<CodexInput> self(this);
    auto done = std::make_shared<bool>(false);
    QTimer timeout;
    timeout.setSingleShot(true);
    auto fetched = connect(&m_pasteBoard, &PasteBoard::fetched, this, [done] { *done = true; });
    auto inserted = connect(&m_accessibility, &Accessibility::textInserted, this,
                            [done, element](const AccessibleElement& source) {
                                if (source == element)
                                    *done = true;
                            });
    timeout.start(m_timing.fetchTimeoutMs);
    while (!*done && m_pasteBoard.fetchCount() == fetchesBefore && timeout.isActive()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(std::min(m_timing.readIntervalMs, 10)));
        if (!self)
            co_return false;
    }
    disconnect(fetched);
    disconnect(inserted);
    co_return *done || m_pasteBoard.fetchCount() != fetchesBefore;
}

QCoro::Task<CodexInputResult<bool>> CodexInput::confirm(VoiceSpan span, CodexInputTarget target) {
    QPointer<CodexInput> self(this);
    const QString expected = span.prefix + span.original + span.suffix;
    for (int read = 1; read <= m_timing.reads; ++read) {
        if (!self)
            co_return CodexInputError::Unconfirmed;
        const CodexInputResult<CodexInputTarget> now = capture();
        if (!now)
            co_return now.error();
        if (now->pid != target.pid || !(now->element == target.element))
            co_return CodexInputError::Changed;
        if (now->text == expected)
            co_return true;
        if (now->text != target.text) {
            bool endsInLabel = false;
            for (const QString& label : composerLabels())
                endsInLabel = endsInLabel || now->text.endsWith(label);
            qCInfo(lcVoiceInput).nospace()
                << "Composer readback differs: observedLength=" << now->text.size()
                << ", expectedLength=" << expected.size() << ", endsInKnownLabel=" << endsInLabel;
            co_return CodexInputError::Unconfirmed;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(m_timing.readIntervalMs));
    }
    qCInfo(lcVoiceInput)
        << "Composer write unconfirmed: original display remained unchanged for all readbacks";
    co_return CodexInputError::Unconfirmed;
}

QCoro::Task<CodexInputResult<VoiceSpan>> CodexInput::fill(QString text, CodexInputTarget into) {
    QPointer<CodexInput> self(this);
    if (text.isEmpty() || !m_accessibility.available())
        co_return CodexInputError::NoAccessibilityBus;
    if (!m_keys.canPaste())
        co_return CodexInputError::Unsupported;

    const CodexInputResult<CodexInputTarget> before = co_await captureFocused();
    if (!self)
        co_return CodexInputError::Unconfirmed;
    if (!before)
        co_return before.error();
    if (!unchanged(*before, into))
        co_return CodexInputError::Changed;
    if (into.ambiguousPlaceholder)
        co_return CodexInputError::Placeholder;

    VoiceSpan span;
    if (!into.emptyPlaceholder) {
        span.prefix = into.text.left(into.location);
        span.suffix = into.text.mid(into.location + into.length);
    }
    span.original = text;

    // The filled text stays on the clipboard afterwards; what was there before is not put back.
    if (!m_pasteBoard.setText(text))
        co_return CodexInputError::Unsupported;
    const quint64 changes = m_pasteBoard.changeCount();
    const quint64 fetches = m_pasteBoard.fetchCount();

    const CodexInputResult<CodexInputTarget> again = capture();
    if (!again)
        co_return again.error();
    if (!unchanged(*again, into) || m_pasteBoard.changeCount() != changes)
        co_return CodexInputError::Changed;
    // The paste key goes to whatever window has the focus, not to a process: the active window and its process
    // are read once more right before it.
    const std::optional<ActiveWindow> active = m_focus.activeWindow();
    if (!active || active->window != into.window || active->pid != into.pid)
        co_return CodexInputError::Changed;
    m_accessibility.watchInsertions(true);
    if (!m_keys.paste()) {
        m_accessibility.watchInsertions(false);
        co_return CodexInputError::Unsupported;
    }

    // No accessibility call into the target until it has fetched the clipboard: it may be blocked on the
    // clipboard while answering, and both sides would wait.
    const bool fetched = co_await waitForFetch(fetches, into.element);
    if (!self)
        co_return CodexInputError::Unconfirmed;
    m_accessibility.watchInsertions(false);
    if (!fetched) {
        qCInfo(lcVoiceInput) << "Composer write unconfirmed: the clipboard was not fetched";
        co_return CodexInputError::Unconfirmed;
    }
    const CodexInputResult<bool> confirmed = co_await confirm(span, into);
    if (!confirmed)
        co_return CodexInputError::Unconfirmed;
    qCInfo(lcVoiceInput) << "Native paste confirmed";
    co_return span;
}

QCoro::Task<void> CodexInput::prepareAccessibility() {
    QPointer<CodexInput> self(this);
    // One at a time; a switch a killed run left on is put back first, then this runs again.
    if (m_switching || m_restoring)
        co_return;
    m_switching = true;
    const bool wasRefused = m_switchRefused;
    const bool running = m_accessibility.running();
    // Where no bus runs yet, nothing starts it before the switch does: the bus then starts with the switch on,
    // and an application that reads the switch once, as the bus appears (Qt does), reads it on.
    m_busStarting = !running;
    std::optional<bool> off;
    if (running) {
        const std::optional<bool> on = co_await m_accessibility.exposed();
        off = on ? std::optional<bool>(!*on) : std::nullopt;
    } else {
        const AccessibilityBus bus = co_await m_accessibility.busState();
        if (bus != AccessibilityBus::Missing)
            off = true; // what it was is read as it is set
    }
    if (!self)
        co_return;
    if (off == true) {
        // Marked before it is set: a run killed from here on leaves the mark, and the next start switches back.
        Setting::accessibilitySwitchedOn.set(true, m_defaults);
        const bool marked = co_await m_defaults.saveNow();
        if (!self)
            co_return;
        if (!marked)
            qCWarning(lcVoiceInput) << "Could not save that the desktop's accessibility is switched on";
        std::optional<bool> was;
        if (running) {
            if (co_await m_accessibility.setExposed(true))
                was = false;
        } else {
            was = co_await m_accessibility.switchOn();
        }
        if (!self)
            co_return;
        std::optional<bool> now;
        if (was == false)
            now = co_await m_accessibility.exposed();
        if (!self)
            co_return;
        if (was == false && now == true) {
            m_switchedOn = true;
            m_switchRefused = false;
        } else {
            // Where nothing stores the desktop's setting (no dconf) the switch stays off; one that was on
            // already (a screen reader's) is not this application's: either way nothing to put back.
            if (was == false) {
                qCInfo(lcVoiceInput) << "The desktop's accessibility switch did not turn on";
                m_switchRefused = true;
            }
            if (!m_switchedOn)
                Setting::accessibilitySwitchedOn.remove(m_defaults);
        }
    }
    m_switching = false;
    m_busStarting = false;
    if (m_engaged && !running && m_accessibility.running())
        followFocus(true);
    if (off == true || !running || wasRefused != m_switchRefused)
        emit outlookChanged();
}

QCoro::Task<void> CodexInput::restoreSwitch() {
    // A mark this run set is its own to clear, at its stop.
    if (m_switchedOn || m_switching || !Setting::accessibilitySwitchedOn.value(m_defaults))
        co_return;
    QPointer<CodexInput> self(this);
    m_restoring = true;
    // The mark says the switch is this application's to put back: it was off before it switched it on.
    const bool off = co_await m_accessibility.setExposed(false);
    if (!self)
        co_return;
    m_restoring = false;
    if (off) {
        qCInfo(lcVoiceInput)
            << "Switched the desktop's accessibility off again: an earlier run ended with it on";
        Setting::accessibilitySwitchedOn.remove(m_defaults);
    } else {
        qCInfo(lcVoiceInput)
            << "Could not switch off the desktop's accessibility that an earlier run left on";
    }
    emit outlookChanged();
    // A dictation that looked for a field meanwhile switches it on now.
    if (m_engaged)
        prepareAccessibility();
}

void CodexInput::releaseAccessibility() {
    if (!m_switchedOn)
        return;
    m_switchedOn = false;
    // Kept where the switch could not be put back: the next start tries again.
    if (m_accessibility.setExposedNow(false))
        Setting::accessibilitySwitchedOn.remove(m_defaults);
}

QJsonObject CodexInput::capability() {
    QJsonObject report;
    const bool available = m_accessibility.available();
    // The report's key keeps its name for whoever reads it: on this desktop it says the accessibility bus answers.
    report.insert(QStringLiteral("accessibilityGranted"), available);
    report.insert(QStringLiteral("desktopInputVerified"), false);
    const std::optional<ActiveWindow> active = m_focus.activeWindow();
    const bool codex = active && m_focus.processName(active->pid) == QStringLiteral("codex");
    report.insert(QStringLiteral("codexIsForeground"), codex);
    if (available && codex) {
        const CodexInputResult<CodexInputTarget> target = capture();
        report.insert(QStringLiteral("readableFocusedCodexInput"), target.ok());
        if (!target)
            report.insert(QStringLiteral("failure"), codexInputErrorName(target.error()));
    }
    return report;
}
