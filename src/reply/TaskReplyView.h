#pragma once

#include "codex/CodexBridge.h"
#include "codex/CodexRecords.h"
#include "platform/LoopTimer.h"
#include "reply/TaskPageArguments.h"
#include "reply/TaskReplyHost.h"
#include "reply/TaskReplyPage.h"
#include "reply/TaskStatus.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CodexObserver;
class Defaults;
class PasteBoard;
class QLabel;
class QVBoxLayout;
class QuestionControlsView;
class QuestionRecoveryView;
class ReplyDrafts;
class ReplyVoice;
class ResultPreview;
class TaskComposerRow;
class TaskHeaderRow;
class TaskProgressHeader;
class TaskReadingArea;
class TaskReplyReader;

// The waits of a page; tests hand in fakes.
struct TaskReplyViewTimers {
    TaskReplyPageTimers page;
    std::unique_ptr<LoopTimer> effort; // the effort control's refresh (none: the system's)
    std::unique_ptr<LoopTimer> hold;   // the reply editor's press-and-hold (none: the system's)
};

// The task page of one Codex thread: the header row, the notices, the progress header while Codex works,
// the reading area, the question controls and their lines, the composer rows and the reply's status lines,
// one under the other; a section whose condition fails takes no space. It owns its page behaviour
// (TaskReplyPage), shown while the view is, and keeps the reader it was built with for its whole life.
//
// The sections go by object name, in order: "task-header-row", "retrying-notice", "interruption-notice",
// "open-error" (why "在 Codex 中打开" failed for this page's task), "progress-header" (only while Codex works),
// "reading-area", "question-controls", "question-error", "question-store-error", "pending-question", "task-composer"
// (the effort row, the attachment strip and the composer), "reply-store-error", "too-long-notice", "sent-notice"
// and "delivery-line"; a section that is absent is hidden, or not there at all.
class TaskReplyView : public QWidget, public TaskReplyHost {
    Q_OBJECT
public:
    struct Services {
        // The reply drafts; the question answers are its questionReplies().
        ReplyDrafts& drafts;
        CodexObserver& codex;
        Defaults& defaults;
        ResultPreview& preview;
        PasteBoard& pasteBoard;
        // The effort control's changes (none: the app's bridge); its reads go through codex's kept reads.
        CodexBridge bridge = {};
    };

    TaskReplyView(TaskPageArguments arguments, std::shared_ptr<TaskReplyReader> reader, ReplyVoice& voice,
                  Services services, TaskReplyViewTimers timers = {}, QWidget* parent = nullptr);
    ~TaskReplyView() override;

    // What changes without another task: the width state, the header form, the reading limit, the task
    // record. Another task id is not taken: another task gets another view.
    void setArguments(const TaskPageArguments& arguments);
    const TaskPageArguments& arguments() const { return m_arguments; }

    TaskReplyPage& page() const { return *m_page; }
    TaskReplyReader& reader() const { return *m_reader; }

    // The derived values. The page's own reading of the thread's state (Failed for an interrupted turn that
    // Codex reports failed, Unknown for a state its read found unconfirmed); and the one it shows, by the rule
    // of the island's rows (observedShown, TaskStatus::shown of the observer's record of the thread) where the
    // observer knows the thread: Unknown whenever the rows show that, and the observer's state of the same turn
    // at once when that turn has ended while the page's last read still saw it run.
    static TaskStatus::State displayState(const TaskReplyReader& reader);
    static TaskStatus::State displayState(const TaskReplyReader& reader, const CodexTask* observed,
                                          TaskStatus::State observedShown);
    TaskStatus::State displayState() const;
    QString topicName() const;
    bool completedAnswer() const;
    bool recordingHere() const;
    bool largeFont() const;

    // The header row's rename was saved: the name shows at once, until Codex reports a name of its own, and
    // the detail is read again. A rename the observer's poll brings shows at once the same way.
    void renamed(const QString& name);

    // TaskReplyHost.
    QCoro::Task<bool> confirm(QString message, QString detail, QString confirmButton) override;
    std::optional<ReplyCapture> focusedEditor(const QString& threadID, const ReplyDrafts& drafts) override;
    void updateArtifacts(const QList<ReplyArtifact>& artifacts, const QString& owner) override;
    QString artifactOwner() const override;
    void closePreview() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QLabel* line(bool orange);
    void render();
    void renderQuestionViews(bool large);
    void renderProgressHeader();
    void renderReplyLines();
    void refresh();
    // Hands the reader's reading of the turn beyond the snapshot's words to the observer.
    void noteTurnReading();
    // The observer's poll names another turn of the thread, or another state of it, than the page's last read.
    bool behindTheObserver() const;

    TaskPageArguments m_arguments;
    std::shared_ptr<TaskReplyReader> m_reader;
    ReplyVoice& m_voice;
    Services m_services;
    ReplyDrafts& m_questionDrafts;
    std::unique_ptr<TaskReplyPage> m_page;

    std::optional<QString> m_renamedName;
    std::optional<QString> m_detailName;
    // The thread's name in the observer's picture, as the last render saw it.
    std::optional<QString> m_observedName;
    QString m_turnID;
    std::optional<bool> m_builtLarge;
    bool m_rendering = false;

    QVBoxLayout* m_column;
    TaskHeaderRow* m_header;
    QLabel* m_retrying;
    QLabel* m_interruption;
    QLabel* m_openError;
    QPointer<TaskProgressHeader> m_progressHeader;
    TaskReadingArea* m_reading;
    QPointer<QuestionControlsView> m_questionControls;
    QLabel* m_questionError;
    QLabel* m_questionStoreError;
    QPointer<QuestionRecoveryView> m_pendingQuestion;
    TaskComposerRow* m_composer;
    QLabel* m_replyStoreError;
    QLabel* m_tooLong;
    QLabel* m_sent;
    QLabel* m_delivery;
};
