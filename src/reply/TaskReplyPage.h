#pragma once

// The behaviour of the task page of one Codex thread: the guarded send (a reply reaches Codex at most once; an
// unconfirmed earlier send is verified first and replaced only when the user says Codex did not get it), the
// status sentence of a delivery, the page's polling while it is shown, the turn's artifact list, marking the
// shown result as seen, the sent notice, dictation into the page's draft, and the answers to Codex's questions.
//
// Main thread only. Every decision after a wait reads the drafts again and acts only on the delivery its own
// step recorded.

#include "codex/CodexRecords.h"
#include "content/ReplyArtifacts.h"
#include "platform/LoopTimer.h"
#include "reply/QuestionReply.h"
#include "reply/ReplyDraft.h"
#include "reply/ReplyEditorVoice.h"
#include "reply/TaskReplyReader.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class CodexCancelToken;
class CodexConnectionMonitor;
class CodexReminders;
class CodexTaskSource;
class ReplyDrafts;
class ReplyVoice;
class TaskReplyHost;

// The page's waits; tests hand in fakes.
struct TaskReplyPageTimers {
    std::unique_ptr<LoopTimer> tick = LoopTimer::create();   // the 3 s polling wait, where nothing tells
    std::unique_ptr<LoopTimer> notice = LoopTimer::create(); // the sent notice's 3 s
};

class TaskReplyPage : public QObject, public ReplyEditorVoice {
    Q_OBJECT
public:
    struct Services {
        ReplyDrafts& drafts;
        ReplyDrafts& questionDrafts;
        TaskReplyReader& reader;
        ReplyVoice& voice;
        CodexConnectionMonitor& connection;
        CodexReminders& reminders;
        // The observer's picture: the thread's name as its poll reads it.
        const CodexTaskSource& tasks;
        TaskReplyHost& host;
    };
    using Timers = TaskReplyPageTimers;

    static constexpr std::chrono::milliseconds kTick{3000};
    static constexpr std::chrono::milliseconds kNotice{3000};
    static constexpr double kDetailSeconds = 30;
    static constexpr double kDeliverySeconds = 15;

    TaskReplyPage(CodexTask task, Services services, Timers timers = {}, QObject* parent = nullptr);
    ~TaskReplyPage() override;

    const CodexTask& task() const { return m_task; }

    // Page state.
    bool sentNotice() const { return m_sentNotice; }
    bool sendingReply() const { return m_sendingReply; }
    bool submittingQuestion() const { return m_submittingQuestion; }
    bool holding() const { return m_holding; }
    bool effortSaving() const { return m_effortSaving; }
    void setEffortSaving(bool saving);
    // Each new value asks the reply editor to take the keyboard once.
    const QUuid& editorFocusRequest() const { return m_editorFocusRequest; }
    const std::optional<QString>& questionError() const { return m_questionError; }
    // A dictation is preparing, recording, transcribing or polishing.
    bool busy() const;
    // A dictation into this page's draft is under way (busy and shown): the shown answer is not marked seen.
    bool recordingHere() const;
    bool shown() const { return m_shown; }

    // The page was shown or hidden (also when the island collapses): the polling, artifact, seen-marking and
    // notice tasks run only in between.
    void appear();
    void disappear();
    // Reads the progress now instead of at the next tick (the observer saw the turn move, or what the reads are
    // made from moved): between ticks of a showing, or right after the tick under way; the first reads of a
    // showing read anyway. Between ticks the page waits kTick only where nothing would tell it of a change
    // (TaskReplyReader::changesTold), while a read failed, and while a delivery waits to be verified; otherwise
    // it waits for word of a change.
    void pollNow();

    void sendReply();
    QString deliveryMessage(const ReplyDelivery& delivery) const;
    void beginVoice();

    // The reply editor's press-and-hold and accessibility action.
    bool voiceStart() override;
    void voiceEnd(bool cancelled) override;
    bool voiceActivate() override;

    // Question answers.
    QuestionAnswers selectedAnswers() const;
    // Questions are asked and every one can be answered here.
    bool questionsAnswerable() const;
    // The question-answer draft's delivery while it is unconfirmed.
    std::optional<ReplyDelivery> pendingQuestionDelivery() const;
    bool questionSending() const;
    // A submission's own send is with the bridge: its record is pending until the receipt comes, but nothing
    // is in doubt yet, so no recovery is offered meanwhile.
    bool answerSending() const { return m_answerSending; }
    bool questionLocked() const;
    bool canSubmitQuestions() const;
    void setAnswer(const QString& answer, const CodexQuestion& question);
    void submitQuestions();
    void recoverQuestionReply(const ReplyDelivery& delivery);

signals:
    void changed();

private:
    QCoro::Task<void> runSend();
    QCoro::Task<void> runPollStart(QUuid generation);
    QCoro::Task<void> runTick(QUuid generation);
    // Waits for the next tick: kTick when the page must look again by itself (looksAgain), else word of a change.
    void waitForTick();
    void aimTick();
    bool looksAgain() const;
    QCoro::Task<void> runArtifacts(ReplyArtifactInput input, std::shared_ptr<CodexCancelToken> cancellation);
    QCoro::Task<void> runSubmit(QList<CodexQuestion> questions, QString turnID);
    QCoro::Task<void> runRecover(QString requestID);
    QCoro::Task<void> readDetail(TaskReplyReader::Refresh how);
    void afterSettled(ReplyDrafts& drafts, const QString& requestID);
    void refreshArtifacts();
    void refreshSeen();
    void remember();
    std::optional<QString> observedName() const;
    bool pollCurrent(const QUuid& generation) const { return m_shown && m_pollGeneration == generation; }
    void setSentNotice(bool on);
    void setFlag(bool& flag, bool value);
    void setQuestionError(std::optional<QString> error);
    std::optional<ReplyDelivery> storedDelivery(const ReplyDrafts& drafts) const;

    CodexTask m_task;
    Services m_services;
    Timers m_timers;

    bool m_shown = false;
    bool m_sentNotice = false;
    bool m_sendingReply = false;
    bool m_submittingQuestion = false;
    bool m_answerSending = false;
    bool m_holding = false;
    bool m_effortSaving = false;
    QUuid m_editorFocusRequest;
    std::optional<QString> m_questionError;

    QUuid m_pollGeneration;
    bool m_ticking = false;
    bool m_pollAgain = false;
    // Between ticks of a showing (its first reads done).
    bool m_waiting = false;
    std::optional<QString> m_turnSeen;
    std::optional<QString> m_nameSeen;
    std::optional<QString> m_stateSeen;
    double m_nextDetail = 0;
    double m_nextDelivery = 0;

    std::optional<ReplyArtifactInput> m_artifactInput;
    std::shared_ptr<CodexCancelToken> m_artifactCancel;
    std::optional<QString> m_seenKey;
};
