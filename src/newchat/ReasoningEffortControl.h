#pragma once

// The reasoning-effort control of a task page: one line with the thread's model and the effort it runs with;
// a click or a long press (0.3 s, moving at most 10 px) opens a picker (a popup) in which the user drags,
// clicks or steps along the model's levels, or resets to the model's default.
//
// While shown it reads the thread when it comes on screen, when what the reads are made from moves
// (CodexThreadReads::moved), and every 3 s only where nothing would tell of that or while the last read failed
// (only the thread's state while the model's catalogue is less than 60 s old, the full settings otherwise or
// without settings); once when the picker opens and once when the application becomes active. A change goes
// through the compare-and-set update of ReasoningSettings.
// A refresh started before a change (revision), finishing while the user drags (preview) or failing while a
// change is applied is dropped.
//
// The control never changes a thread the user has left: a new thread id clears the settings, preview and
// failure, starts the catalogue over and moves the revision; a change is refused unless the settings are the
// shown thread's, and a change's outcome that returns for another thread is dropped.
//
// Host inputs: threadID, changesDisabled (the page is busy: every change is refused, the picker still opens),
// and saving (read by the host: a change is being applied).

#include "codex/CodexBridge.h"
#include "l10n/Localization.h"
#include "newchat/ReasoningSettings.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class CodexThreadReads;

class EffortPickerContent;
class EffortSummary;
class LoopTimer;
class QAbstractButton;
class QTimer;

class ReasoningEffortControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
public:
    static constexpr std::chrono::milliseconds kRefreshInterval{3000};
    static constexpr double kCatalogueSeconds = 60;
    static constexpr std::chrono::milliseconds kLongPress{300};
    static constexpr int kLongPressSlop = 10;
    static constexpr int kPickerWidth = 274;

    // reads are the task page's kept thread reads, which the settings are read through and which tell when to
    // read again; bridge runs the changes; timer paces the 3 s refresh (none: the system's).
    ReasoningEffortControl(QString threadID, CodexThreadReads& reads, CodexBridge bridge = {},
                           std::unique_ptr<LoopTimer> timer = nullptr, QWidget* parent = nullptr);
    ~ReasoningEffortControl() override;

    const QString& threadID() const { return m_threadID; }
    void setThreadID(const QString& threadID);
    bool changesDisabled() const { return m_changesDisabled; }
    void setChangesDisabled(bool disabled);
    bool saving() const { return m_saving; }

    const std::optional<ReasoningSettings>& settings() const { return m_settings; }
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    bool loading() const { return m_loading; }
    bool reading() const { return m_reading; }
    std::optional<QString> failureText() const;
    const std::optional<QString>& preview() const { return m_preview; }
    quint64 revision() const { return m_revision; }
    // The summary's accessibility value: the model label (or "模型未读取") and the effort's title.
    QString accessibilityValue() const;
    bool longPressPending() const;

    // Reads the thread's settings unless a read or a change runs or the user is pointing at a level; caller
    // cancels it (its result is then dropped).
    QCoro::Task<void> refresh(CodexCancellation caller = {});
    // Applies effort to the thread, or refuses (clearing the preview) when busy, disabled, without settings of
    // the shown thread, for an effort the model does not offer, or for the effort already in force.
    void commit(const QString& effort);

    QAbstractButton* summaryButton() const { return m_button; }
    EffortSummary* summary() const { return m_summary; }
    EffortPickerContent* picker() const { return m_picker; }
    // The popup that holds the picker.
    QWidget* popover() const { return m_popover; }

signals:
    void savingChanged(bool saving);
    // After every change of what the control shows.
    void stateChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();
    void setSaving(bool saving);
    void setPreview(const QString& effort);
    void startLoop();
    void stopLoop();
    QCoro::Task<void> tick();
    // Waits for the next turn of the loop: kRefreshInterval where nothing tells of a change or after a failure,
    // else word of a change.
    void aim();
    void readsMoved();
    QCoro::Task<void> applyChange(ReasoningSettings settings, QString effort);
    void placePopover();

    QString m_threadID;
    CodexBridge m_bridge;
    QPointer<CodexThreadReads> m_reads;
    std::unique_ptr<LoopTimer> m_timer;
    bool m_changesDisabled = false;

    std::optional<ReasoningSettings> m_settings;
    bool m_expanded = false;
    bool m_loading = false;
    std::optional<LocalizedText> m_failure;
    std::optional<QString> m_preview;
    bool m_reading = false;
    // What the reads are made from moved while a read ran: the loop reads again after it.
    bool m_movedWhileReading = false;
    bool m_saving = false;
    quint64 m_revision = 0;
    double m_catalogExpires; // on Clock::monotonic(); the distant past at first

    // Moves with every thread id: a read of an earlier thread leaves the markers alone.
    quint64 m_generation = 0;
    // Cancelled when the control goes, when the thread changes, and when the loop stops.
    CodexCancellation m_lifetime;
    CodexCancellation m_threadReads;
    CodexCancellation m_loop;

    QAbstractButton* m_button = nullptr;
    EffortSummary* m_summary = nullptr;
    QWidget* m_popover = nullptr;
    EffortPickerContent* m_picker = nullptr;
    QTimer* m_longPress = nullptr;
    QPoint m_pressAt;
};
