#pragma once

#include "codex/CodexRecords.h"
#include "codex/CodexStores.h"
#include "island/IslandWidgets.h"

#include <QWidget>

#include <optional>

class IslandViewContext;
class SymbolView;
class TaskStatusIcon;

// One thread of the project session browser: its state, title and status line, the draft's pencil and a
// chevron, as one button that opens the thread's task page; beside it, while the thread has a completion
// reminder waiting, a button that clears it.
class TaskRow : public QWidget {
    Q_OBJECT
public:
    TaskRow(IslandViewContext& context, const CodexTask& task, QWidget* parent = nullptr);

    void setTask(const CodexTask& task);
    const CodexTask& task() const { return m_task; }
    // The derived texts as shown.
    QString title() const { return m_title; }
    QString status() const { return m_status; }
    bool hasDraft() const { return m_hasDraft; }
    AccessibleButton* openButton() const { return m_open; }
    // Null while no reminder waits.
    AccessibleButton* reminderButton() const { return m_reminder->isHidden() ? nullptr : m_reminder; }
    TaskStatusIcon* statusIcon() const { return m_icon; }
    ClampedText* titleText() const { return m_titleText; }
    ClampedText* statusText() const { return m_statusText; }
    SymbolView* pencil() const { return m_pencil; }

    // In the compact layout the title keeps at least this width beside its status.
    static constexpr int kCompactTitleWidth = 118;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void layoutTexts(bool detailed);
    void fitCompactTitle();

    IslandViewContext& m_context;
    CodexTask m_task;
    QString m_title;
    QString m_status;
    bool m_hasDraft = false;
    std::optional<CodexCompletionReminder> m_pendingReminder;
    AccessibleButton* m_open;
    QWidget* m_label;
    TaskStatusIcon* m_icon;
    QWidget* m_texts;
    ClampedText* m_titleText;
    ClampedText* m_statusText;
    SymbolView* m_pencil;
    SymbolView* m_chevron;
    AccessibleButton* m_reminder;
    std::optional<bool> m_detailed;
};
