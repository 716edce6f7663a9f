#pragma once

// The first row of a task page: it names the thread and shows its state, goes back to the task list or
// collapses the island, offers renaming, the detail width and a refresh in a small menu, opens the thread in
// Codex, and gives every empty stretch to the island's drag handle.
//
// It holds no page state and reaches no reader or observer: the page hands in what it derives through
// render() (cheap and idempotent, call it on every page change) and performs every action on the signals.
// Renaming runs in the row's own popover, a TaskNameEditor as the island's task rows host it: the editor
// renames the thread through the Codex link and asks for a new snapshot itself; renamed() then tells the
// page the saved name (show it until Codex reports a non-empty name) and that the thread should be read again
// (refresh with force).

#include "codex/CodexRecords.h"
#include "reply/TaskStatus.h"

#include <QPointer>
#include <QWidget>

class ClampedText;
class CodexObserver;
class Defaults;
class AccessibleButton;
class QAction;
class QBoxLayout;
class QLabel;
class QMenu;
class SymbolView;
class TaskStatusIcon;

class TaskHeaderRow : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        CodexTask task;
        QString topicName; // the page's name for the thread (a just-saved rename first)
        TaskStatus::State displayState = TaskStatus::State::Unknown; // the page's state of the thread
        // An unknown state is named under the title; not before the page's first read of the thread, when
        // nothing is known yet for lack of a read rather than of Codex's word.
        bool namesUnknown = true;
        bool unread = false;           // the shown finished turn is not yet seen
        bool showsTopicHeader = false; // back button form, else the title block
        bool wideDetail = false;
        bool hasToggleWidth = false; // the width item exists
        bool largeFont = true;
        bool loading = false; // the reader is reading: no refresh
    };

    // The app's settings and observer.
    explicit TaskHeaderRow(QWidget* parent = nullptr);
    TaskHeaderRow(Defaults& defaults, CodexObserver& codex, QWidget* parent = nullptr);
    ~TaskHeaderRow() override;

    void render(const Inputs& inputs);
    const Inputs& inputs() const { return m_inputs; }

    // Opens the rename popover (the menu's first item).
    void editName();
    bool editing() const { return m_popover != nullptr; }
    QWidget* renamePopover() const { return m_popover; }

    AccessibleButton* backButton() const { return m_back; }
    QWidget* titleBlock() const { return m_titleBlock; }
    // The name and the finished state's words as the shown form shows them.
    ClampedText* title() const;
    QLabel* statusText() const;
    AccessibleButton* moreButton() const { return m_more; }
    QMenu* moreMenu() const { return m_menu; }
    QAction* renameAction() const { return m_renameAction; }
    QAction* widthAction() const { return m_widthAction; }
    QAction* refreshAction() const { return m_refreshAction; }
    AccessibleButton* openButton() const { return m_open; }
    AccessibleButton* closeButton() const { return m_close; }

signals:
    void back();
    // Collapse the island (named so that QWidget::close stays reachable).
    void closeRequested();
    void toggleWidth();
    // Read the thread's progress, then its detail with force.
    void refresh();
    // Open the thread in Codex (a terminal resuming it).
    void openInCodex();
    // The rename popover saved name (Codex has echoed it).
    void renamed(const QString& name);

private:
    void build();
    void buildLeading(QBoxLayout* row);
    void buildMenu();
    void saved(const QString& name);
    void closePopover();
    void renderLeading();
    // The state under a title: a finished turn in words, any other state as the status icon with its word.
    void renderState(TaskStatusIcon* icon, QLabel* finished);
    void renderTexts();

    Defaults& m_defaults;
    CodexObserver* m_codex; // none: the app's, looked up when the popover opens
    Inputs m_inputs;

    AccessibleButton* m_back = nullptr;
    TaskStatusIcon* m_backStatus = nullptr;
    QLabel* m_backFinished = nullptr;
    ClampedText* m_backTitle = nullptr;
    QWidget* m_backStrip = nullptr;
    QWidget* m_titleBlock = nullptr;
    ClampedText* m_title = nullptr;
    TaskStatusIcon* m_titleStatus = nullptr;
    QLabel* m_finishedText = nullptr;
    AccessibleButton* m_more = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_renameAction = nullptr;
    QAction* m_widthAction = nullptr;
    QAction* m_refreshAction = nullptr;
    AccessibleButton* m_open = nullptr;
    QLabel* m_openText = nullptr;
    SymbolView* m_closeSymbol = nullptr;
    AccessibleButton* m_close = nullptr;
    QPointer<QWidget> m_popover;
};
