#pragma once

#include "codex/CodexRecords.h"
#include "reply/TaskStatus.h"
#include "ui/MarluneTypography.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class CodexObserver;
class BusyIndicator;
class Defaults;
class AccessibleButton;
class PasteBoard;
class PromptTextView;
class QLabel;
class QLineEdit;
class QPushButton;
class SymbolView;

// A task's state as a symbol with its sentence as help text and accessible name, and a word beside it where
// asked and the state has one. Nothing at all for a finished result already seen. Its text size follows
// "largeIslandFont" live.
class TaskStatusIcon : public QWidget {
    Q_OBJECT
public:
    enum class Word {
        None,
        // A status line of its own, as under a title: "正在处理" while a turn runs, "待回应" while it waits for the
        // user, "本轮失败" for a failed turn, "读取失败" for a failed read of the thread, "状态未知" for a state not
        // known.
        Status,
    };

    TaskStatusIcon(Defaults& defaults, QWidget* parent = nullptr);

    void setStatus(TaskStatus::State state, bool unread, Word word = Word::None);
    TaskStatus::State state() const { return m_state; }
    bool unread() const { return m_unread; }
    // The sentence and the symbol's name (empty when none shows).
    QString label() const;
    QString symbol() const;
    // The word shown beside the symbol; empty when none shows.
    QString word() const;

private:
    void render();

    Defaults& m_defaults;
    TaskStatus::State m_state = TaskStatus::State::Unknown;
    bool m_unread = false;
    Word m_wordShown = Word::None;
    SymbolView* m_symbol;
    QLabel* m_word;
};

// The rename popover of a Codex thread: a name field, the limit, the last failure, cancel and save. Save
// trims the name, renames the thread through the Codex link and, once Codex has echoed it, asks for a new
// snapshot and reports the saved name; a failure keeps the typed name and says so. One rename at a time.
class TaskNameEditor : public QWidget {
    Q_OBJECT
public:
    TaskNameEditor(CodexObserver& codex, CodexTask task, const QString& name,
                   std::function<void(const QString&)> saved, std::function<void()> cancel,
                   QWidget* parent = nullptr);

    // The rename popover: a popup of the editor with its top centre at topCentre (global), the name field
    // focused; it closes on cancel and deletes itself when closed. saved runs with the name Codex took.
    static QWidget* openPopover(QWidget* owner, CodexObserver& codex, const CodexTask& task,
                                const QString& name, std::function<void(const QString&)> saved,
                                QPoint topCentre);

    // The trimmed name is not empty, at most 120 Unicode scalars and holds no control or format character.
    static bool valid(const QString& name);
    bool valid() const;
    void save();
    bool saving() const { return m_saving; }
    const std::optional<QString>& error() const { return m_error; }
    QLineEdit* nameField() const { return m_field; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();

    CodexObserver& m_codex;
    CodexTask m_task;
    std::function<void(const QString&)> m_saved;
    std::function<void()> m_cancelled;
    bool m_saving = false;
    std::optional<QString> m_error;
    QLineEdit* m_field;
    QLabel* m_errorLabel;
    QPushButton* m_cancel;
    QPushButton* m_save;
};

// The banner while a turn runs: a spinner, "任务进行中" and the turn's prompt on one line; a click on the prompt
// opens a popup with the whole prompt and a button that copies it. A new prompt closes the popup and forgets
// the copy. A prompt that answers Codex's questions shows as the answers given, never as its tagged message.
class TaskProgressHeader : public QWidget {
    Q_OBJECT
public:
    explicit TaskProgressHeader(PasteBoard& pasteBoard, QWidget* parent = nullptr);
    ~TaskProgressHeader() override;

    void setPrompt(const std::optional<QString>& prompt);
    const std::optional<QString>& prompt() const { return m_prompt; }
    // The prompt as the banner and its popup show and copy it: an answer to Codex's questions as the answers
    // the user gave (QuestionReply::words), any other prompt as it is.
    QString shownPrompt() const;
    void setTypography(MarluneTypography typography);

    // The prompt's lines without the empty ones, joined by single spaces. Any of U+000A to U+000D, U+0085,
    // U+2028 and U+2029 ends a line (CR LF counts once).
    static QString oneLine(const QString& prompt);

    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    bool copied() const { return m_copied; }
    // Puts the whole prompt on the clipboard; copied tells whether that worked.
    void copy();

    AccessibleButton* promptButton() const { return m_promptButton; }
    QLabel* summary() const { return m_summary; }
    QLabel* missingPrompt() const { return m_missing; }
    QWidget* popover() const { return m_popover; }
    QPushButton* copyButton() const { return m_copy; }
    PromptTextView* promptView() const { return m_promptView; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();

    PasteBoard& m_pasteBoard;
    std::optional<QString> m_prompt;
    MarluneTypography m_typography;
    bool m_expanded = false;
    bool m_copied = false;
    BusyIndicator* m_busy = nullptr;
    QLabel* m_title;
    AccessibleButton* m_promptButton;
    QLabel* m_summary;
    SymbolView* m_chevron;
    QLabel* m_missing;
    QWidget* m_popover;
    QLabel* m_popoverTitle;
    QPushButton* m_copy;
    PromptTextView* m_promptView;
};
