#pragma once

// Settles a polished dictation whose delivery confirmation did not complete: with the account and endpoint that
// polished it, it asks the polishing service about the receipt, confirms the delivery once more while the
// receipt can still be confirmed and shows the same text, and writes the entry's new state (the digest goes)
// only when the stored entry is still the one the caller read. The account is refreshed afterwards, so the
// settled charge shows. Part of the voice controller; main thread only. It changes nothing the voice panel
// shows.
//
//     RelayResult<void> settled = co_await reconciliation.reconcile(entry);
//     if (!settled) page.setError(settled.error().description());
//
// One confirmation per entry: while an entry is in flight (inFlight(), published), another call for it returns
// at once and sends nothing.

#include "relay/RelayError.h"
#include "speech/VoiceLocal.h"

#include <QObject>
#include <QSet>
#include <QUuid>

#include <QCoroTask>

class RelayClient;

class PolishReconciliation : public QObject {
    Q_OBJECT
public:
    PolishReconciliation(VoiceLocal& local, RelayClient& relay, QObject* parent = nullptr);

    // Success, or the failure whose description the history page shows.
    QCoro::Task<RelayResult<void>> reconcile(VoiceHistory entry);
    const QSet<QUuid>& inFlight() const { return m_inFlight; }

signals:
    void inFlightChanged();

private:
    QCoro::Task<RelayResult<void>> settle(VoiceHistory entry, QString receipt, QString token);
    void setInFlight(const QUuid& id, bool on);

    VoiceLocal& m_local;
    RelayClient& m_relay;
    QSet<QUuid> m_inFlight;
};
