#pragma once

// The relay side of polishing a dictated text: the request that asks for the polish (the transcript, the user's
// preferences and the vocabulary terms it holds) and the delivery confirmation of its result. The voice
// controller runs the polish and keeps what it stores and shows; main thread only.

#include "dictation/PolishRecords.h"
#include "platform/Result.h"
#include "relay/RelayError.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

class Defaults;
class RelayClient;
class VoiceLocal;

class PolishExchange : public QObject {
    Q_OBJECT
public:
    // A polish the service answered as ready, still confirmable and not empty.
    struct Polished {
        QString receipt; // the request id the service keeps the polish under
        QString text;
        QString digest; // SHA-256 of the text, hex: what the confirmation sends
    };

    // Why a polish gave nothing: the description to show.
    struct Failure {
        QString description;
        static Failure emptyResult() { return {}; }
    };

    PolishExchange(RelayClient& relay, VoiceLocal& local, Defaults& preferences, QObject* parent = nullptr);

    // Asks for the polish of raw; the failure is the description to show (the relay's, or the refusal of an
    // answer that cannot be used or that came for another login than token's).
    QCoro::Task<Result<Polished, Failure>> polish(QString raw, QString token);
    // Confirms the delivery of a stored polish.
    QCoro::Task<RelayResult<PolishReceipt>> confirm(QString receipt, QString digest);
    // The relay's login is still the one of token.
    bool sameSession(const QString& token) const;

private:
    RelayClient& m_relay;
    VoiceLocal& m_local;
    Defaults& m_preferences;
};
