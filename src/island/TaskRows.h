#pragma once

#include "codex/CodexRecords.h"
#include "codex/CodexStores.h"
#include "island/IslandWidgets.h"

#include <QPointer>
#include <QWidget>

#include <functional>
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

// One thread of the topic rail: a state icon, the name with a new-result dot, a one-line status with a draft
// mark, the hover and selection backgrounds, a context menu and a rename popover, and optionally a button
// that stops following it. What choosing, closing and renaming do is given by the owner.
class FollowedTopicRow : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        CodexTask task;
        bool selected = false;
        bool hasDraft = false;
        QString state;
        bool unread = false;
        std::function<void()> select;
        std::function<void()> close;
        bool showsClose = false;
    };

    FollowedTopicRow(IslandViewContext& context, Inputs inputs, QWidget* parent = nullptr);

    // New inputs from the owner; a changed task name clears the name just saved here.
    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_inputs; }
    // The name just saved, or Codex's.
    QString displayName() const;
    QString statusText() const;
    QString accessibilityStatus() const;
    // The background's colour (transparent when none).
    QColor background() const;

    AccessibleButton* mainButton() const { return m_main; }
    AccessibleButton* closeButton() const { return m_close; }
    SymbolView* icon() const { return m_icon; }
    ClampedText* nameText() const { return m_name; }
    ElidedLabel* statusLabel() const { return m_status; }
    QWidget* unreadDot() const { return m_dot; }
    SymbolView* draftMark() const { return m_draft; }
    // The menu a secondary click shows: its actions' texts.
    QStringList menuTexts() const;
    // Opens the rename popover; it holds a TaskNameEditor.
    void editName();
    QWidget* renamePopover() const { return m_popover; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void saved(const QString& name);

    IslandViewContext& m_context;
    Inputs m_inputs;
    std::optional<QString> m_renamedName;
    bool m_hovered = false;
    AccessibleButton* m_main;
    SymbolView* m_icon;
    ClampedText* m_name;
    DotView* m_dot;
    ElidedLabel* m_status;
    SymbolView* m_draft;
    AccessibleButton* m_close;
    SymbolView* m_closeSymbol;
    QPointer<QWidget> m_popover;
};
