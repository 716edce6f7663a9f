#pragma once

#include "codex/CodexRecords.h"
#include "reply/TaskStatus.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class Defaults;
class AccessibleButton;
class PasteBoard;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QuestionBlockView;
class ReplyAnswerText;
class ReplyMarkdownText;
class ResultPreview;
class SymbolView;
class TaskReplyPage;
class TaskReplyReader;

// The task page's reading area: a rounded opaque surface around a scroll area holding, in order, the read
// failure with its retry, Codex's questions, the turn's progress messages, the current answer with its notes,
// and on request the previous answer. Its height follows its content up to the limit the island sets; under an
// interrupted turn's notice, with nothing to hold, it hides itself.
//
// The content is always laid out at the width left when the vertical scroll bar shows, whether it shows or
// not: measured at the full width, a text just over the limit would make the bar appear, rewrap narrower,
// grow and shrink again, and the height would flip between two values.
//
// Its parts go by object name: "reading-scroll"; "read-error-row" holding "read-error-text" and "read-retry";
// a "question-block" per question; "progress-section" holding a "progress-message" per message, in order;
// "working-text", "unconfirmed-note", "current-answer" (or "current-empty"), "empty-message", "image-note";
// "previous-toggle", "previous-heading" and "previous-answer". Absent parts are hidden, or not there at all.
class TaskReadingArea : public QWidget {
    Q_OBJECT
public:
    struct Services {
        TaskReplyPage& page;
        // Shared so that a retry started here outlives the page.
        std::shared_ptr<TaskReplyReader> reader;
        Defaults& defaults;
        ResultPreview& preview;
        PasteBoard& pasteBoard;
    };
    // What the page hands down on every render.
    struct State {
        CodexTask task;
        TaskStatus::State displayState = TaskStatus::State::Unknown;
        bool completedAnswer = false;
        bool large = true;
        double limit = 120;
        // What the page's own last read says of the turn (the shown state may follow the observer before it).
        TaskStatus::State readState = TaskStatus::State::Unknown;
    };

    static constexpr double kStartHeight = 175;
    static constexpr int kColumnWidth = 736;
    static constexpr int kPadding = 16;

    explicit TaskReadingArea(Services services, QWidget* parent = nullptr);
    ~TaskReadingArea() override;

    void render(const State& state);

    // The measured content height (175 until the first measure) and the scroll area's height from it.
    double readingHeight() const { return m_readingHeight; }
    int scrollHeight() const;
    // Whether the previous answer shows; the toggle flips it, another turn folds it away.
    void setShowPrevious(bool show);
    // The width the content is laid out at.
    int contentWidth() const;

    // A progress message as shown: memory citations removed, citations in plain words.
    static QString messageText(const QString& text);

signals:
    void readingHeightChanged(double height);
    void showPreviousChanged(bool show);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QList<QuestionBlockView*> questionViews() const;
    QLabel* smallLabel(bool secondary);
    void renderError();
    void renderQuestions();
    void renderProgress();
    void renderCurrent();
    void renderPrevious();
    // answerView: the view of one answer in its slot, kept while its turn and id stay.
    void answerView(const std::optional<CodexAnswer>& answer, bool adaptWidth,
                    QPointer<ReplyAnswerText>& view, QString& key, QLabel* emptyText, int index);
    void measure();
    void retry();

    Services m_services;
    State m_state;
    double m_readingHeight = kStartHeight;
    bool m_showPrevious = false;
    bool m_measuring = false;
    bool m_hiddenEmpty = false; // hidden by render() for want of anything to show

    QScrollArea* m_scroll;
    QWidget* m_content;
    QWidget* m_column;
    QVBoxLayout* m_stack;
    QWidget* m_errorRow;
    QLabel* m_errorText;
    AccessibleButton* m_retry;
    QWidget* m_questions;
    QVBoxLayout* m_questionStack;
    QList<CodexQuestion> m_shownQuestions;
    bool m_questionsLarge = true;
    QWidget* m_progress;
    QLabel* m_progressHeading;
    QVBoxLayout* m_messageStack;
    QList<QPair<QString, ReplyMarkdownText*>> m_messages;
    QLabel* m_working;
    QLabel* m_unconfirmed;
    QPointer<ReplyAnswerText> m_current;
    QString m_currentKey;
    QLabel* m_currentEmpty;
    QLabel* m_empty;
    QLabel* m_imageNote;
    AccessibleButton* m_toggle;
    QLabel* m_toggleText;
    SymbolView* m_toggleChevron;
    QLabel* m_previousHeading;
    QPointer<ReplyAnswerText> m_previous;
    QString m_previousKey;
    QLabel* m_previousEmpty;
};
