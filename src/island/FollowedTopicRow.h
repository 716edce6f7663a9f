#pragma once

#include "codex/CodexRecords.h"
#include "island/IslandWidgets.h"
#include "reply/TaskStatus.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class IslandViewContext;
class SymbolView;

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
        TaskStatus::State state = TaskStatus::State::Unknown;
        bool unread = false;
        std::function<void()> select;
        std::function<void()> close;
        bool showsClose = false;
    };

    // Its parts go by these object names: the row's button, holding the state icon, the name with the
    // new-result dot and the status line with the draft mark; and the button that stops following. The rename
    // popover is "rename-popover".
    static constexpr char kMainName[] = "topic-row";
    static constexpr char kIconName[] = "topic-row-icon";
    static constexpr char kNameName[] = "topic-row-name";
    static constexpr char kUnreadDotName[] = "topic-row-unread-dot";
    static constexpr char kStatusName[] = "topic-row-status";
    static constexpr char kDraftName[] = "topic-row-draft";
    static constexpr char kCloseName[] = "topic-row-close";

    FollowedTopicRow(IslandViewContext& context, Inputs inputs, QWidget* parent = nullptr);

    // New inputs from the owner; a changed task name clears the name just saved here.
    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_inputs; }
    // The background's colour (transparent when none).
    QColor background() const;
    // The menu a secondary click shows: its actions' texts.
    QStringList menuTexts() const;
    // Opens the rename popover; it holds a TaskNameEditor.
    void editName();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The name just saved, or Codex's.
    QString displayName() const;
    QString statusText() const;
    QString accessibilityStatus() const;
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
