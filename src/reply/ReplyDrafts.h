#pragma once

// One reply draft per Codex thread, kept in one JSON file, and their sending (ReplySending: each reply reaches
// Codex at most once).
//
// The file ("task-replies.json", or "question-replies.json" for answers to Codex's questions): one compact
// JSON object, thread id → draft; revisions and the request ids made here are upper-case UUID texts; absent
// members are left out ("attachments": [] stays when the draft holds an empty list). Written whole and
// atomically with mode 0600, off the main thread, after every change. A file that fails to load or
// validate is never written: the store then works in memory only (readable() false) and says so in error.
// What is written stays well below what is read: an edit that would make its draft larger than
// kMaxDraftBytes, or the store larger than kMaxWriteBytes, is refused alone, with error saying why.
// Deliveries and their outcomes are always recorded; they copy at most a sendable text per draft.
//
// Main thread only. Sends, verifications, writes and pastes run elsewhere and come back to the main thread;
// every step after a wait reads the drafts again.

#include "codex/CodexBridge.h"
#include "codex/CodexRecords.h"
#include "l10n/Localization.h"
#include "platform/Clipboard.h"
#include "platform/ImageCodec.h"
#include "reply/ReplyAttachments.h"
#include "reply/ReplyDraft.h"
#include "reply/ReplySending.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPromise>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class ReplyDrafts : public QObject, private ReplySending::Records {
    Q_OBJECT
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
public:
    using Bridge = ReplySending::Bridge;
    using Confirm = ReplySending::Confirm;

    static constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;
    static constexpr qint64 kMaxWriteBytes = 16LL * 1024 * 1024;
    static constexpr qint64 kMaxDraftBytes = 1024 * 1024; // one draft as written
    static constexpr qsizetype kMaxSendBytes = 40'000;

    // Loads directory/filename (the folder must exist; the store never creates it). bridge carries every
    // send and verification; images reads pasted images.
    ReplyDrafts(QString directory, QString filename, Bridge bridge = codexBridge(CodexBridge{}),
                const ImageCodec& images = ImageCodec::shared(), QObject* parent = nullptr);
    ~ReplyDrafts() override;

    // Sends and verifications through the Codex link's thread calls on the given bridge (none: the app's own).
    static Bridge codexBridge(CodexBridge bridge = {});
    // The app's store of task replies: "task-replies.json" in the data folder, made on first use and kept.
    static ReplyDrafts& shared();

    const QMap<QString, ReplyDraft>& entries() const { return m_entries; }
    const std::optional<LocalizedText>& error() const { return m_error; }
    QString errorText() const { return m_error ? m_error->displayString() : QString(); }
    // Threads whose send or verification is waiting for the bridge.
    const QSet<QString>& sending() const { return m_sending; }
    const QString& file() const { return m_file; }
    bool readable() const { return m_readable; }
    // "<folder of file>/reply-attachments".
    const QString& attachmentsRoot() const { return m_attachmentsRoot; }

    // The store for answers to Codex's questions, "question-replies.json" beside this file; made on first
    // use and kept.
    ReplyDrafts& questionReplies();

    // The stored draft, or a fresh empty one (new revision) that is not stored.
    ReplyDraft draft(const QString& threadID) const;
    // New text: a new revision, organized false, delivery and attachments kept; nothing when unchanged.
    // False when refused for its size (error then says so).
    bool edit(const QString& threadID, const QString& text);
    // Whether a draft text of textBytes UTF-8 bytes may be stored: false (error saying so) when edit would
    // certainly refuse it for its size. An editor asks before it takes a paste.
    bool admitsTextBytes(qint64 textBytes);
    // Writes the store now, on the calling thread, after any write in flight; true on success. For the
    // flush at quit; every change is written in the background without it.
    bool persist();
    // Waits until the drafts as they are now have been written; false when that write failed or the store
    // is not readable.
    QCoro::Task<bool> saveNow();

    bool canRequestSend(const QString& threadID) const;
    // canRequestSend and no pending delivery.
    bool canSend(const QString& threadID) const;
    // The sending (ReplySending). send answers the request id it recorded, none when it refused.
    QCoro::Task<std::optional<QString>> send(QString threadID,
                                             std::optional<QString> questionTurnID = std::nullopt) {
        return m_sender.send(std::move(threadID), std::move(questionTurnID));
    }
    QCoro::Task<void> checkDelivery(QString threadID) { return m_sender.checkDelivery(std::move(threadID)); }
    QCoro::Task<void> recoverUnconfirmed(QString threadID, QString requestID, Confirm confirm) {
        return m_sender.recoverUnconfirmed(std::move(threadID), std::move(requestID), std::move(confirm));
    }
    void confirmNotSent(const QString& threadID, const QString& requestID) {
        m_sender.confirmNotSent(threadID, requestID);
    }
    // What apply did: Applied; Changed (nothing changed) when the stored draft is no longer the captured one or
    // the range does not fit; Refused (nothing changed, error says why) when the text would make the draft or
    // the store too large.
    enum class Applied { Applied, Changed, Refused };
    // Puts dictated text into the captured draft. A thread with no stored draft counts as unchanged when the
    // capture is of an empty draft. Applied with a failed write leaves the failure in error.
    Applied apply(const QString& text, const ReplyCapture& capture, bool organized, bool overwrite);

    // Takes the pasted files, or one pasted image, into the thread's draft. False only when the clipboard
    // offers neither file URLs nor PNG or TIFF bytes. The copying runs in the background; pasteEnded tells
    // when the draft has the attachments or error says why not.
    bool pasteAttachments(const QString& threadID, const Clipboard& from);
    // Removes the attachments with this path from the draft (the copy stays on disk: sent requests name it).
    void removeAttachment(const QString& threadID, const QString& path);

signals:
    void entriesChanged();
    void errorChanged();
    void sendingChanged();
    // A paste ended, added or refused; a paste refused by its count ends before pasteAttachments returns.
    void pasteEnded(const QString& threadID);

private:
    // What the sending asks of the store.
    std::optional<ReplyDraft> storedDraft(const QString& threadID) const override;
    bool sendable(const QString& threadID) const override { return canSend(threadID); }
    bool waiting(const QString& threadID) const override { return m_sending.contains(threadID); }
    void record(const ReplyDraft& draft) override { store(draft); }
    void setWaiting(const QString& threadID, bool waiting) override { setSending(threadID, waiting); }
    QCoro::Task<bool> saveRecords() override { return saveNow(); }

    struct Paste {
        QString threadID;
        QStringList files;
        QByteArray image;
    };
    struct WriteOutcome {
        bool ok = false;
        QString error;
    };
    // A saveNow() in wait: fulfilled by the first write that covers its change.
    struct SaveWaiter {
        quint64 serial = 0;
        QPromise<bool> saved;
    };

    void load();
    QByteArray encode() const;
    void store(const ReplyDraft& draft);
    // Whether an edit may store next: refused (with error set) when it grows its draft past kMaxDraftBytes or
    // the store past kMaxWriteBytes.
    bool admits(const ReplyDraft& next);
    static qint64 writtenSize(const ReplyDraft& draft);
    void scheduleWrite();
    void finishWrite(quint64 attempt, quint64 serial, const WriteOutcome& outcome);
    void setError(std::optional<LocalizedText> error);
    void setSending(const QString& threadID, bool sending);
    QCoro::Task<void> runPastes();
    QCoro::Task<void> runPaste(Paste paste);
    std::optional<ReplyPasteJob> pasteJob(const Paste& paste);
    void finishPaste(const QString& threadID, const ReplyPasteResult& result);

    ReplySending m_sender;
    const ImageCodec& m_images;
    QString m_directory;
    QString m_file;
    QString m_attachmentsRoot;
    QMap<QString, ReplyDraft> m_entries;
    QHash<QString, qint64> m_sizes; // each entry's writtenSize
    qint64 m_totalBytes = 0;
    std::optional<LocalizedText> m_error;
    QSet<QString> m_sending;
    bool m_readable = true;
    ReplyDrafts* m_questionReplies = nullptr;

    QThreadPool m_writer;         // one write at a time, each of the whole store
    quint64 m_changes = 0;        // counts the changes to be written
    quint64 m_writtenThrough = 0; // the newest change whose write has ended
    quint64 m_attempts = 0;       // counts the writes started
    quint64 m_appliedAttempt = 0; // the newest write whose outcome counts
    quint64 m_errorAttempt = 0;   // writes up to this one started before error was set
    bool m_lastWriteOk = true;
    bool m_writing = false;
    std::vector<SaveWaiter> m_saveWaiters;

    QThreadPool m_paster; // one paste at a time, in the order they came
    QQueue<Paste> m_pastes;
    bool m_pasting = false;
};
