#pragma once

// The sending half of the reply drafts: the record that makes a reply reach Codex at most once. Before a reply
// is handed to the bridge the request is recorded in the draft (a ReplyDelivery) and written to disk; a receipt
// counts only when it names the same thread and request and carries the request's digest; a delivery with no
// settled outcome stays pending, blocks further sends of its draft and is only ever verified again, never
// re-sent, until the user says Codex did not receive it.
//
// Part of one ReplyDrafts store, which owns it: the sending reads and records drafts through the store's
// Records, and the store alone holds the drafts and their sending marks. Main thread only.

#include "codex/CodexRecords.h"
#include "reply/ReplyDraft.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class ReplySending {
public:
    // One bridge call for a reply: "--send" when verifyOnly is false, "--verify-send" when true.
    using Bridge =
        std::function<QCoro::Task<CodexResult<CodexSendReceipt>>(CodexSendRequest, bool verifyOnly)>;
    // The user's answer to "did Codex receive it?" for a delivery that is still unconfirmed: true releases it.
    using Confirm = std::function<QCoro::Task<bool>()>;

    // What the sending asks of the drafts' store (ReplyDrafts).
    class Records {
    public:
        virtual ~Records() = default;
        // The thread's stored draft; none when it has none.
        virtual std::optional<ReplyDraft> storedDraft(const QString& threadID) const = 0;
        // The draft may be sent now: it has something to send and no delivery is pending.
        virtual bool sendable(const QString& threadID) const = 0;
        // A send or verification of the thread is waiting for the bridge.
        virtual bool waiting(const QString& threadID) const = 0;
        // Stores the draft as given; it is written in the background.
        virtual void record(const ReplyDraft& draft) = 0;
        virtual void setWaiting(const QString& threadID, bool waiting) = 0;
        // Waits until the drafts as they are now have been written; false when that write failed.
        virtual QCoro::Task<bool> saveRecords() = 0;
    };

    ReplySending(Records& records, Bridge bridge);

    const Bridge& bridge() const { return m_bridge; }

    // Records the draft as a new delivery, writes it, and only then hands it to the bridge. Answers the request
    // id it recorded, none when it refused to send: the caller reads that delivery's outcome, not whatever
    // delivery the draft holds by then.
    QCoro::Task<std::optional<QString>> send(QString threadID, std::optional<QString> questionTurnID);
    // Asks Codex again about a pending delivery; never refuses one.
    QCoro::Task<void> checkDelivery(QString threadID);
    // Verification, then, while still pending, the user's confirmation that Codex did not receive it.
    QCoro::Task<void> recoverUnconfirmed(QString threadID, QString requestID, Confirm confirm);
    // The user states that Codex never received this request: a pending delivery becomes rejected.
    void confirmNotSent(const QString& threadID, const QString& requestID);

private:
    void settle(const std::optional<CodexSendReceipt>& receipt, const ReplyDelivery& delivery);
    bool holdsRequest(const QString& threadID, const QString& requestID) const;

    Records& m_records;
    Bridge m_bridge;
    // Expires with this part (and so with its store): a step after a wait goes no further once it has.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};
