#pragma once

#include "codex/CodexBridge.h"

#include "codex/CodexBridgeRunner.h"
#include "codex/CodexRecords.h"
#include "content/ReplyArtifacts.h"
#include "l10n/Localization.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>

#include <QPointer>

#include <optional>

class CodexThreadReads;

// What the task page knows about one Codex thread: the last good detail and live progress, each kept when a
// later read fails, the worded failure of each stream, and everything derived from the two. At most one
// detail read and one progress read run at a time; a read that was superseded (by stop(), by a read of
// another thread, or by the reader's end) stores nothing. Both streams are read through the observer's kept
// thread reads (CodexThreadCalls::readDetail and readProgress), its only contact with the Codex link; once
// those reads are gone, a read ends as a cancelled one. Main thread only.
class TaskReplyReader : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString progressError READ progressErrorText NOTIFY progressErrorChanged)
public:
    using Cancellation = CodexCancellation;

    explicit TaskReplyReader(CodexThreadReads& reads, QObject* parent = nullptr);
    ~TaskReplyReader() override;

    // Names this reader in artifact owner keys; never changes.
    QUuid previewID() const { return m_previewID; }

    const std::optional<CodexDetail>& detail() const { return m_detail; }
    // The worded failure of the last detail read, in the interface language; cleared when a read starts.
    std::optional<QString> error() const;
    QString errorText() const { return error().value_or(QString()); }
    bool loading() const { return m_loading; }
    // Seconds since 1970 (the shared Clock) when detail was last stored.
    std::optional<double> readAt() const { return m_readAt; }
    const std::optional<CodexProgress>& progress() const { return m_progress; }
    // The worded failure of the last progress read; kept while the next read of the same thread runs.
    std::optional<QString> progressError() const;
    QString progressErrorText() const { return progressError().value_or(QString()); }
    std::optional<double> progressReadAt() const { return m_progressReadAt; }

    // How a read is asked for. IfChanged: only when the held detail may be out of date (another thread, none
    // held, an error, another revision). Poll: again, but a read of the thread that failed lately waits out the
    // wait that failure began (CodexThreadReads). Retry: again at once, asked for by the user (the retry, the
    // refresh, a rename) or after a send.
    enum class Refresh { IfChanged, Poll, Retry };
    Q_ENUM(Refresh)

    // Reads the detail of thread id. Returns at once while a read of the same thread is in flight, and with
    // IfChanged when nothing changed (same thread, a detail held, no error, the same revision).
    QCoro::Task<void> refresh(QString id, std::optional<QString> revision, Refresh how);
    // Reads the live progress of thread id (IfChanged reads as Poll does); returns at once while a read of the
    // same thread is in flight.
    QCoro::Task<void> refreshProgress(QString id, Refresh how = Refresh::Poll);
    // Ends both streams (page closed, Codex reconnected); what is held stays.
    void stop();
    // Whether moved() tells of every change to what the reads are made from; else they are asked every few
    // seconds.
    bool changesTold() const;

    QString currentTurnID() const;
    std::optional<CodexAnswer> currentAnswer() const;
    std::optional<CodexAnswer> previousAnswer() const;
    std::optional<QString> currentPrompt() const;
    QList<CodexQuestion> questions() const;
    // Why the current turn failed, when the progress shows an interrupted turn that Codex reports failed: its
    // reason, trimmed (empty when Codex gave none). None for a turn interrupted otherwise.
    std::optional<QString> turnFailure() const;
    // The line under the header for an interrupted turn; a failure's reason said in the user's words.
    std::optional<QString> interruptionMessage() const;
    std::optional<QString> emptyMessage() const;
    std::optional<QString> displayedCompletionID() const;
    ReplyArtifactInput artifactInput(const QString& cwd) const;

    // "图片附件" and "文件附件" for attachment prompts; the text itself otherwise.
    static QString promptLabel(const QString& text, const std::optional<QString>& kind);

signals:
    void detailChanged();
    void errorChanged();
    void loadingChanged();
    void progressChanged();
    void progressErrorChanged();
    // What the reads are made from may have moved (CodexThreadReads::moved).
    void moved();

private:
    void setDetail(std::optional<CodexDetail> detail);
    // A failure text is kept as its parts, so a change of language re-renders it.
    using Wording = QList<LocalizedText>;
    void setError(std::optional<Wording> error);
    void setLoading(bool loading);
    void setReadAt(std::optional<double> at);
    void setProgress(std::optional<CodexProgress> progress);
    void setProgressError(std::optional<Wording> error);
    void setProgressReadAt(std::optional<double> at);
    void storeDetailFailure(const CodexError& error);
    void storeProgressFailure();

    QPointer<CodexThreadReads> m_reads;
    const QUuid m_previewID;
    std::optional<CodexDetail> m_detail;
    std::optional<Wording> m_error;
    bool m_loading = false;
    std::optional<double> m_readAt;
    std::optional<QString> m_target;
    QUuid m_generation;
    Cancellation m_pending;
    std::optional<QString> m_revision;
    std::optional<CodexProgress> m_progress;
    std::optional<Wording> m_progressError;
    std::optional<double> m_progressReadAt;
    Cancellation m_progressPending;
    std::optional<QString> m_progressTarget;
    QUuid m_progressGeneration;
};
