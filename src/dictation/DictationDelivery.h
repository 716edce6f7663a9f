#pragma once

// Where a dictated text goes once it is final: into the captured reply draft of this application, pasted into
// the focused field of another application (then watched for a while, so that terms the user corrects there
// join the vocabulary), or kept for copying. Part of the voice controller, which shows the text and writes the
// message this part emits; the part checks the controller's generation after every wait. Main thread only.

#include "dictation/CodexInput.h"
#include "dictation/DictationTiming.h"
#include "l10n/Localization.h"
#include "reply/ReplyDraft.h"
#include "speech/VoiceLocal.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <optional>

class ReplyCaptureSource;
class ReplyDrafts;

// Where a dictation goes, fixed before it begins.
struct DictationInputCapture {
    std::optional<ReplyCapture> reply;
    std::optional<CodexInputTarget> external;
    std::optional<CodexInputError> failure;
    // Captured while the push-to-talk combination held the keyboard.
    bool keyboardGrabbed = false;
};

class DictationDelivery : public QObject {
    Q_OBJECT
public:
    struct Services {
        CodexInput& input;
        VoiceLocal& local;
        ReplyDrafts& drafts;
        ReplyCaptureSource& replies;
    };

    // generation: the controller's current one, read after every wait (a fill overtaken by another dictation
    // only ends).
    DictationDelivery(Services services, VoiceControllerTiming timing, const QUuid& generation,
                      QObject* parent = nullptr);

    bool filled() const { return m_filled; }
    bool filling() const { return m_filling; }
    bool fillUnconfirmed() const { return m_fillUnconfirmed; }
    // A destination was captured: a reply draft or another application's field.
    bool hasDestination() const { return m_target || m_replyTarget; }
    // The accessibility bus could not be reached for this text: no field of another application can be filled,
    // so only copying is offered.
    bool busMissing() const { return m_busMissing; }
    // A refill found the accessibility bus missing.
    void noteBusMissing() { m_busMissing = true; }
    // What the result says then.
    static LocalizedText busMissingText();

    // The destination of the dictation that begins; clearDestination forgets it.
    void setDestination(std::optional<CodexInputTarget> target, std::optional<ReplyCapture> reply,
                        std::optional<CodexInputError> failure);
    void clearDestination();
    // A new dictation or a dismissed result: nothing filled yet.
    void resetFill();
    void setFilled(bool filled) { m_filled = filled; }
    // Ends the correction watch of the last paste.
    void stopWatch() { ++m_correctionWatch; }
    // A correction watch still samples its field.
    bool watching() const { return m_watching != 0 && m_watching == m_correctionWatch; }

    // The shown text into the destination (polished: the polish of the dictation's entry; overwrite: the reply
    // draft is replaced). The controller has shown the text already.
    void deliver(QString text, bool polished, bool overwrite);
    // When the destination is chosen: as a dictation begins, or again for a shown text that is to be filled
    // into the input focused now.
    enum class Moment { Begin, Refill };
    // Where a dictated text goes: the given reply; else, as a dictation begins, this application's focused
    // reply editor, else the reply open in the island, else another application's focused field; for a refill
    // while one of this application's windows is active only its focused reply editor (the island's open reply
    // is not where the user points), else another application's focused field. keyboardGrabbed: the
    // push-to-talk combination holds the keyboard (CodexInput::capture).
    DictationInputCapture destination(Moment moment, std::optional<ReplyCapture> given = std::nullopt,
                                      bool keyboardGrabbed = false);

signals:
    // The message the controller shows for the delivery.
    void message(LocalizedText text);
    void changed();

private:
    QCoro::Task<void> deliverToReply(QUuid generation, QString text, bool polished, bool overwrite);
    QCoro::Task<void> paste(QUuid generation, QString text, CodexInputTarget target);
    void observe(CodexInputTarget target, VoiceSpan span);
    QCoro::Task<void> runCorrectionWatch(quint64 watch, CodexInputTarget target, VoiceSpan span);

    Services m_services;
    VoiceControllerTiming m_timing;
    const QUuid& m_generation;
    std::optional<CodexInputTarget> m_target;
    std::optional<ReplyCapture> m_replyTarget;
    std::optional<CodexInputError> m_targetFailure;
    bool m_filled = false;
    bool m_filling = false;
    bool m_fillUnconfirmed = false;
    bool m_busMissing = false;
    quint64 m_correctionWatch = 0;
    quint64 m_watching = 0; // the watch whose loop runs
};
