/*
 * Decodes the relay's answers field by field through a reader that remembers a failure, so the
 * fields are read in a row and checked once; the polish decoder nests the receipt decoder.
 */
#include "dictation/PolishRecords.h"

#include "codex/CodexJson.h"

CodexResult<PolishReceipt> PolishReceipt::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    PolishReceipt receipt;
    receipt.id = r.string("id");
    const QString state = r.string("state");
    receipt.deadline = r.integer("deadline");
    // Checked before the state name is looked up, so a missing state is reported as the reader's
    // own error.
    if (r.failed())
        return r.error();
    const std::optional<VoiceHistory::State> kept = VoiceHistory::State::fromName(state);
    if (!kept)
        return CodexError::decoding(path + QStringLiteral(".state: not a state name"));
    receipt.state = *kept;
    return receipt;
}

CodexResult<PolishResult> PolishResult::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    PolishResult result;
    result.receipt = r.record<PolishReceipt>("receipt");
    result.text = r.optString("text");
    return r.finish(result);
}
