/*
 * Brings a history entry whose delivery was left open into line with the polishing service.
 * reconcile checks that the entry belongs to the current login and marks it in flight; settle then
 * looks the receipt up, confirms it if that is still possible, stores the new state and refreshes
 * the account. Both are coroutines that may outlive the object, so each tests its own guarded
 * pointer after a wait before it uses members again.
 */
#include "dictation/PolishReconciliation.h"

#include "dictation/PolishRecords.h"
#include "platform/Clock.h"
#include "relay/RelayClient.h"

#include <QJsonObject>
#include <QPointer>

#include <cmath>

namespace {

// The stored receipt as one path segment; nothing for a receipt no polish could have (a hand-edited entry):
// empty, ".", ".." or one holding "/".
std::optional<QString> receiptSegment(const std::optional<QString>& receipt) {
    if (!receipt || receipt->contains(QLatin1Char('/')))
        return std::nullopt;
    return RelayClient::pathSegment(*receipt);
}

RelayFailure rejected(const LocalizedText& text) {
    return RelayError::rejected(text.displayString());
}

} // namespace

PolishReconciliation::PolishReconciliation(VoiceLocal& local, RelayClient& relay, QObject* parent)
    : QObject(parent), m_local(local), m_relay(relay) {
}

void PolishReconciliation::setInFlight(const QUuid& id, bool on) {
    if (on)
        m_inFlight.insert(id);
    else
        m_inFlight.remove(id);
    emit inFlightChanged();
}

QCoro::Task<RelayResult<void>> PolishReconciliation::reconcile(VoiceHistory entry) {
    // The early return is a success, so a caller cannot tell it from a settled entry.
    if (m_inFlight.contains(entry.id))
        co_return RelayResult<void>();
    const std::optional<RelaySession>& session = m_relay.session();
    const std::optional<QString> segment = receiptSegment(entry.receipt);
    // Refused before the entry is marked, so no signal is sent for it. settle relies on this check
    // when it dereferences the digest.
    if (!segment || !session || entry.owner != session->email || entry.endpoint != session->endpoint ||
        !entry.result || !entry.digest)
        co_return rejected(tx("请用原账号核对这条送达记录。"));
    QPointer<PolishReconciliation> self(this);
    // Copied because the entry is moved into settle before the mark is taken off.
    const QUuid id = entry.id;
    setInFlight(id, true);
    RelayResult<void> settled = co_await settle(std::move(entry), *segment, session->token);
    // Runs for success and failure alike; an entry left marked would have each later attempt
    // return at once.
    if (self)
        setInFlight(id, false);
    co_return settled;
}

QCoro::Task<RelayResult<void>> PolishReconciliation::settle(VoiceHistory entry, QString receipt,
                                                            QString token) {
    QPointer<PolishReconciliation> self(this);
    const QString path = QStringLiteral("v1/polish/") + receipt;
    RelayResult<PolishResult> looked =
        co_await m_relay.request<PolishResult>(QStringLiteral("GET"), path, std::nullopt, true, std::nullopt);
    if (!self)
        co_return RelayFailure::emptyResult();
    if (!looked)
        co_return looked.error();

    // The change goes into a copy, since the update below needs the entry exactly as it was read.
    VoiceHistory settled = entry;
    const qint64 now = qint64(std::floor(Clock::shared().now()));
    // With deadline 1000, the second 999 still confirms and 1000 does not; the other branch takes
    // over the state the service reported and sends no confirmation.
    if (looked->receipt.state == VoiceHistory::State::Ready && looked->receipt.deadline > now) {
        // An answer without a text also differs, because reconcile lets only entries with a result
        // through.
        if (looked->text != entry.result)
            co_return rejected(tx("结果不一致，未重复确认。"));
        QJsonObject body;
        body.insert(QStringLiteral("digest"), *entry.digest);
        RelayResult<PolishReceipt> confirmed = co_await m_relay.request<PolishReceipt>(
            QStringLiteral("POST"), path + QStringLiteral("/delivered"), body, true, std::nullopt);
        if (!self)
            co_return RelayFailure::emptyResult();
        if (!confirmed)
            co_return confirmed.error();
        settled.state = VoiceHistory::State::Delivered;
    } else {
        settled.state = looked->receipt.state;
    }
    // Without a digest, reconcile refuses the entry from now on.
    settled.digest.reset();
    // Nothing is written for a login that ended or changed while an answer was decoded.
    if (!m_relay.session() || m_relay.session()->token != token)
        co_return RelayError::login();

    // Written only over the entry as the caller read it: one edited or deleted meanwhile stays as it is.
    VoiceResult<bool> stored = co_await m_local.update(settled, entry);
    if (!self)
        co_return RelayFailure::emptyResult();
    // Only an error ends the run; the stored flag is not read, so the refresh follows for either
    // value.
    if (!stored)
        co_return RelayError::rejected(stored.error().errorDescription());
    // A failed refresh is returned as the failure, although the entry has been updated by then.
    RelayResult<void> refreshed = co_await m_relay.refresh();
    co_return refreshed;
}
