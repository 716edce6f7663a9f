#pragma once

// The controls under a task page's reading area, top to bottom with 12 between them: the reasoning-effort
// row, the strip of attached files (only while the draft has attachments; it takes no space otherwise) and
// the composer box with the reply editor and the send button.
//
// Wiring for the page: build it once per page with the page's TaskReplyPage and stores; call render() on
// every change of the page, both stores, the voice and "largeIslandFont" (cheap and idempotent; the editor is
// never rebuilt, so focus and caret survive). The row reads the page's state itself (busy, sendingReply,
// submittingQuestion, holding, effortSaving, editorFocusRequest) and passes the effort control's saving state
// straight to TaskReplyPage::setEffortSaving; the editor's Return and the send button call
// TaskReplyPage::sendReply, its press-and-hold and accessibility action the page's voice callbacks.

#include "codex/CodexBridge.h"
#include "platform/LoopTimer.h"
#include "reply/TaskStatus.h"

#include <QWidget>

#include <memory>

class CodexThreadReads;

class AccessibleButton;
class MarluneReadingSurface;
class ReasoningEffortControl;
class ReplyDrafts;
class ReplyTextView;
class ReplyVoice;
class TaskAttachmentStrip;
class TaskReplyPage;

class TaskComposerRow : public QWidget {
    Q_OBJECT
public:
    struct Services {
        TaskReplyPage& page;
        ReplyDrafts& drafts;         // the page's reply drafts
        ReplyDrafts& questionDrafts; // the page's question-answer drafts
        ReplyVoice& voice;
        CodexThreadReads& effortReads; // the page's kept reads, which the effort control reads through
        CodexBridge effortBridge = {}; // the effort control's changes (none: the app's)
        std::unique_ptr<LoopTimer> effortTimer; // its 3 s refresh (none: the system's)
        std::unique_ptr<LoopTimer> holdTimer;   // the editor's press-and-hold wait (none: the system's)
    };

    struct Inputs {
        TaskStatus::State displayState =
            TaskStatus::State::Unknown; // the page's state (working invites additions)
        bool largeFont = true;
    };

    explicit TaskComposerRow(Services services, QWidget* parent = nullptr);
    ~TaskComposerRow() override;

    void render(const Inputs& inputs);

    // The placeholder of the editor and the disabled rules, for the values the row reads.
    QString placeholder() const;
    bool effortDisabled() const;
    bool sendDisabled() const;

    ReasoningEffortControl* effortControl() const { return m_effort; }
    TaskAttachmentStrip* attachmentStrip() const { return m_strip; }
    MarluneReadingSurface* composerBox() const { return m_box; }
    ReplyTextView* editor() const { return m_editor; }
    AccessibleButton* sendButton() const { return m_send; }

private:
    void buildComposer();

    TaskReplyPage& m_page;
    ReplyDrafts& m_drafts;
    ReplyDrafts& m_questionDrafts;
    ReplyVoice& m_voice;
    Inputs m_inputs;

    ReasoningEffortControl* m_effort = nullptr;
    TaskAttachmentStrip* m_strip = nullptr;
    MarluneReadingSurface* m_box = nullptr;
    ReplyTextView* m_editor = nullptr;
    AccessibleButton* m_send = nullptr;
    QWidget* m_sendFace = nullptr;
};
