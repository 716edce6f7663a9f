#pragma once

// The polishing service's records as the relay answers them: the receipt of one polish and the answer about a
// polish. Strict decoders: every key is required, and the state must be a name a history entry can keep.

#include "codex/CodexError.h"
#include "speech/VoiceLocal.h"

#include <QJsonValue>
#include <QString>

#include <optional>

// The polishing service's receipt of one polish; also the whole answer of a delivery confirmation.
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
