#include "reply/ReplySending.h"

#include "platform/Uuid.h"

namespace {

const QString kConfirmed = QStringLiteral("confirmed");
const QString kRejected = QStringLiteral("rejected");
const QString kUnknown = QStringLiteral("unknown");

// A receipt the store writes itself, for an outcome the bridge did not give.
CodexSendReceipt ownReceipt(const CodexSendRequest& request, const QString& state, const QString& reason) {
    CodexSendReceipt receipt;
    receipt.threadId = request.threadId;
    receipt.requestId = request.requestId;
    receipt.sha256 = request.digest();
    receipt.state = state;
    receipt.reason = reason;
    return receipt;
}

// Only a receipt for exactly this request counts, and a confirmation must say where the message went.
bool accepts(const CodexSendReceipt& receipt, const CodexSendRequest& request, const QString& digest) {
    if (receipt.threadId != request.threadId || receipt.requestId != request.requestId)
        return false;
    if (receipt.sha256 != digest)
        return false;
    if (receipt.state != kConfirmed && receipt.state != kRejected && receipt.state != kUnknown)
        return false;
    if (receipt.state == kConfirmed)
        return receipt.turnId && isStrictUuid(*receipt.turnId) && receipt.itemId &&
               !receipt.itemId->isEmpty();
    return true;
}

std::optional<CodexSendReceipt> receiptOf(const CodexResult<CodexSendReceipt>& answer) {
    return answer.ok() ? std::optional<CodexSendReceipt>(answer.value()) : std::nullopt;
}

} // namespace

ReplySending::ReplySending(Records& records, Bridge bridge)
    : m_records(records), m_bridge(std::move(bridge)) {
}

bool ReplySending::holdsRequest(const QString& threadID, const QString& requestID) const {
    const std::optional<ReplyDraft> stored = m_records.storedDraft(threadID);
    return stored && stored->delivery && stored->delivery->request.requestId == requestID;
}

// The one place where a delivery gets an outcome.
void ReplySending::settle(const std::optional<CodexSendReceipt>& receipt, const ReplyDelivery& delivery) {
    // An outcome for a send the draft no longer holds belongs to nobody.
    if (!holdsRequest(delivery.request.threadId, delivery.request.requestId))
        return;
    ReplyDraft next = *m_records.storedDraft(delivery.request.threadId);
    const QString digest = delivery.request.digest();
    if (receipt && accepts(*receipt, delivery.request, digest)) {
        next.delivery->receipt = *receipt;
        // A draft changed since the send keeps the change.
        if (receipt->state == kConfirmed && next.revision == delivery.revision &&
            next.text == delivery.request.text) {
            next.text.clear();
            next.attachments.reset();
            next.revision = QUuid::createUuid();
            next.organized = false;
        }
    } else {
        next.delivery->receipt = ownReceipt(delivery.request, kUnknown, QStringLiteral("unconfirmed"));
    }
    m_records.record(next);
}

QCoro::Task<std::optional<QString>> ReplySending::send(QString threadID,
                                                       std::optional<QString> questionTurnID) {
    if (!m_records.sendable(threadID))
        co_return std::nullopt;
    ReplyDraft next = *m_records.storedDraft(threadID);
    CodexSendRequest request;
    request.threadId = threadID;
    request.requestId = replyUuidText(QUuid::createUuid());
    request.text = next.text;
    request.questionTurnId = questionTurnID;
    request.attachments = next.attachments;
    const ReplyDelivery delivery{request, next.revision, std::nullopt};
    next.delivery = delivery;
    m_records.record(next);
    // The thread counts as sending while its record is written, so that no second send starts meanwhile.
    m_records.setWaiting(threadID, true);
    const std::weak_ptr<const bool> self = m_alive;
    const bool recorded = co_await m_records.saveRecords();
    if (self.expired())
        co_return request.requestId;
    if (!recorded) {
        // Nothing goes to the bridge that is not on disk first.
        settle(ownReceipt(request, kRejected, QStringLiteral("local_save_failed")), delivery);
        m_records.setWaiting(threadID, false);
        co_return request.requestId;
    }
    const CodexResult<CodexSendReceipt> answer = co_await m_bridge(request, false);
    if (self.expired())
        co_return request.requestId;
    settle(receiptOf(answer), delivery);
    m_records.setWaiting(threadID, false);
    co_return request.requestId;
}

QCoro::Task<void> ReplySending::checkDelivery(QString threadID) {
    if (m_records.waiting(threadID))
        co_return;
    const std::optional<ReplyDraft> stored = m_records.storedDraft(threadID);
    if (!stored || !stored->delivery || !stored->delivery->pending())
        co_return;
    const ReplyDelivery delivery = *stored->delivery;
    m_records.setWaiting(threadID, true);
    const std::weak_ptr<const bool> self = m_alive;
    const CodexResult<CodexSendReceipt> answer = co_await m_bridge(delivery.request, true);
    if (self.expired())
        co_return;
    // A verification cannot refuse a delivery: "rejected" from it counts as no answer.
    if (answer.ok() && answer.value().state == kRejected)
        settle(std::nullopt, delivery);
    else
        settle(receiptOf(answer), delivery);
    m_records.setWaiting(threadID, false);
}

QCoro::Task<void> ReplySending::recoverUnconfirmed(QString threadID, QString requestID, Confirm confirm) {
    if (!holdsRequest(threadID, requestID))
        co_return;
    const std::weak_ptr<const bool> self = m_alive;
    co_await checkDelivery(threadID);
    if (self.expired() || m_records.waiting(threadID) || !holdsRequest(threadID, requestID))
        co_return;
    if (!m_records.storedDraft(threadID)->delivery->pending())
        co_return;
    const bool notReceived = co_await confirm();
    // confirmNotSent checks the delivery again: it may have settled while the user was asked.
    if (!self.expired() && notReceived)
        confirmNotSent(threadID, requestID);
}

void ReplySending::confirmNotSent(const QString& threadID, const QString& requestID) {
    if (m_records.waiting(threadID) || !holdsRequest(threadID, requestID))
        return;
    const ReplyDelivery delivery = *m_records.storedDraft(threadID)->delivery;
    if (delivery.pending())
        settle(ownReceipt(delivery.request, kRejected, QStringLiteral("user_confirmed_not_sent")), delivery);
}
