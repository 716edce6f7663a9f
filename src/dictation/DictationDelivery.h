#pragma once

// Where a dictated text goes once it is final: into the captured reply draft of this application, pasted into
// the focused field of another application (then watched for a while, so that terms the user corrects there
// join the vocabulary), or kept for copying; and, in polish mode, the polish through the relay first. Part of
// the voice controller, whose generation it checks after every wait; main thread only.

#include "codex/CodexError.h"
#include "dictation/CodexInput.h"
#include "reply/ReplyDraft.h"
#include "speech/VoiceLocal.h"

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <optional>

class VoiceController;

// The polishing service's receipt of one polish; also the whole answer of a delivery confirmation. Strict:
// every key is required, and the state must be a name a history entry can keep.
struct PolishReceipt {
    QString id;
    VoiceHistory::State state;
    qint64 deadline = 0; // Unix seconds: a "ready" receipt can be confirmed before it

    static CodexResult<PolishReceipt> fromJson(const QJsonValue& value,
                                               const QString& path = QStringLiteral("receipt"));
};

// The service's answer about a polish: its receipt and the polished text (absent or null: none).
struct PolishResult {
    PolishReceipt receipt;
    std::optional<QString> text;

    static CodexResult<PolishResult> fromJson(const QJsonValue& value,
                                              const QString& path = QStringLiteral("PolishResult"));
};

class DictationDelivery : public QObject {
    Q_OBJECT
public:
    explicit DictationDelivery(VoiceController& voice);

    bool filled() const { return m_filled; }
    bool filling() const { return m_filling; }
    bool fillUnconfirmed() const { return m_fillUnconfirmed; }
    // A destination was captured: a reply draft or another application's field.
    bool hasDestination() const { return m_target || m_replyTarget; }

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

    void deliver(QString text);
    // The shown text into the input focused now: this application's focused reply editor when one of its
    // windows is active (never the island's open reply), else another application's focused field.
    void fillCurrentInput();
    QCoro::Task<void> organize(QUuid generation);

private:
    QCoro::Task<void> deliverToReply(QUuid generation, QString text);
    QCoro::Task<void> paste(QUuid generation, QString text, CodexInputTarget target);
    void observe(CodexInputTarget target, VoiceSpan span);
    QCoro::Task<void> runCorrectionWatch(quint64 watch, CodexInputTarget target, VoiceSpan span);

    VoiceController& m_voice;
    std::optional<CodexInputTarget> m_target;
    std::optional<ReplyCapture> m_replyTarget;
    std::optional<CodexInputError> m_targetFailure;
    bool m_filled = false;
    bool m_filling = false;
    bool m_fillUnconfirmed = false;
    quint64 m_correctionWatch = 0;
    quint64 m_watching = 0; // the watch whose loop runs
};
