/*
 * Reads, checks and changes the reasoning effort of a thread through bridge calls that answer in
 * JSON. Both read overloads wrap their source in a function and hand it to readThrough, which asks
 * for the short state when earlier settings can be reused and for the full settings otherwise.
 * Full replies pass through decode, which checks them against the expected thread and the rules
 * for the list of efforts. An update sends what the caller believes the thread has along with the
 * new effort, then checks the settings that come back. Failures are returned as CodexError values.
 */
#include "newchat/ReasoningSettings.h"

#include "codex/CodexThreadReads.h"
#include "l10n/Localization.h"
#include "platform/codex/CodexRequest.h"

#include <QPointer>
#include <QSet>

#include <functional>

namespace {

// The reply of "--effort-state".
struct EffortState {
    QString threadId;
    QString model;
    // What the thread records, possibly nothing; update later sends it as the expected value.
    std::optional<QString> reasoningEffort;
    // What the thread runs with; the control shows this one and compares a requested effort with
    // it.
    std::optional<QString> effectiveReasoningEffort;

    // The fields are not checked one by one; finish returns either the whole state or the error.
    static CodexResult<EffortState> fromJson(const QJsonValue& value, const QString& path) {
        JsonFieldReader r(value, path);
        EffortState s;
        s.threadId = r.string("threadId");
        s.model = r.string("model");
        s.reasoningEffort = r.optString("reasoningEffort");
        s.effectiveReasoningEffort = r.optString("effectiveReasoningEffort");
        return r.finish(std::move(s));
    }
};

// For replies that can be read but do not fit the request or break a rule on the settings.
CodexError corrupt(const QString& why) {
    return CodexError::make(CodexError::Kind::FileReadCorruptFile, why);
}

using SettingsRun = std::function<QCoro::Task<CodexResult<QByteArray>>(CodexRequest)>;

// A read asked of kept reads that have gone with their observer.
QCoro::Task<CodexResult<QByteArray>> endedRead() {
    // Gives the same result as a cancelled call, so the control shows no failure for it.
    co_return CodexError::cancelled();
}

// The read of a thread's settings, whichever runs its calls.
QCoro::Task<CodexResult<ReasoningSettings>> readThrough(SettingsRun run, QString threadID,
                                                        std::optional<ReasoningSettings> previous) {
    // Earlier settings of another thread are no base for the short read, so they are passed over
    // and the full read below runs.
    if (previous && previous->threadId == threadID) {
        const CodexResult<QByteArray> out = co_await run(CodexRequest(CodexVerbs::kEffortState, threadID));
        if (!out)
            co_return out.error();
        const CodexResult<EffortState> state =
            decodeJsonBytes<EffortState>(*out, QStringLiteral("EffortState"));
        if (!state)
            co_return state.error();
        if (state->threadId != threadID)
            co_return corrupt(QStringLiteral("the state belongs to another thread"));
        // Label, offered efforts and default belong to the model, so under the same model they are
        // taken from the earlier settings and just the two efforts are replaced.
        if (state->model == previous->model) {
            ReasoningSettings s = *previous;
            s.reasoningEffort = state->reasoningEffort;
            s.effectiveReasoningEffort = state->effectiveReasoningEffort;
            co_return s;
        }
        // Another model: its catalogue entry is read with the full settings.
    }
    // Reached without usable earlier settings, or as a second call after the state has named
    // another model.
    const CodexResult<QByteArray> out = co_await run(CodexRequest(CodexVerbs::kEffortSettings, threadID));
    if (!out)
        co_return out.error();
    co_return ReasoningSettings::decode(*out, threadID);
}

void writeOptional(JsonWriter& w, const char* key, const std::optional<QString>& value) {
    // An unset value leaves its key out altogether, which keeps it distinct from an empty string.
    if (value) {
        w.key(QLatin1String(key));
        w.string(*value);
    }
}

} // namespace

// Reads the shape alone; the rules on the values are checked in decode.
CodexResult<ReasoningSettings> ReasoningSettings::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    ReasoningSettings s;
    s.threadId = r.string("threadId");
    s.model = r.string("model");
    s.reasoningEffort = r.optString("reasoningEffort");
    s.effectiveReasoningEffort = r.optString("effectiveReasoningEffort");
    s.modelLabel = r.string("modelLabel");
    s.supportedEfforts = r.stringList("supportedEfforts");
    s.defaultEffort = r.string("defaultEffort");
    return r.finish(std::move(s));
}

// Uses the same keys as fromJson, so a key changed in one must be changed in the other.
void ReasoningSettings::writeJson(JsonWriter& w) const {
    w.beginObject();
    w.key(QStringLiteral("threadId"));
    w.string(threadId);
    w.key(QStringLiteral("model"));
    w.string(model);
    writeOptional(w, "reasoningEffort", reasoningEffort);
    writeOptional(w, "effectiveReasoningEffort", effectiveReasoningEffort);
    w.key(QStringLiteral("modelLabel"));
    w.string(modelLabel);
    w.key(QStringLiteral("supportedEfforts"));
    w.beginArray();
    for (const QString& effort : supportedEfforts)
        w.string(effort);
    w.endArray();
    w.key(QStringLiteral("defaultEffort"));
    w.string(defaultEffort);
    w.endObject();
}

// Turns a full reply into settings that the control can rely on: they belong to the expected
// thread, name a model and offer at least one effort, none of them twice. The first rule broken
// decides the error.
CodexResult<ReasoningSettings> ReasoningSettings::decode(const QByteArray& output,
                                                         const QString& expectedThreadID) {
    CodexResult<ReasoningSettings> decoded =
        decodeJsonBytes<ReasoningSettings>(output, QStringLiteral("ReasoningSettings"));
    if (!decoded)
        return decoded;
    const ReasoningSettings& s = *decoded;
    // A reply for another thread must not be shown, nor serve later as the base of a change.
    if (s.threadId != expectedThreadID)
        return corrupt(QStringLiteral("the settings belong to another thread"));
    if (s.model.isEmpty())
        return corrupt(QStringLiteral("the settings name no model"));
    if (s.supportedEfforts.isEmpty())
        return corrupt(QStringLiteral("the model offers no effort"));
    // The set drops repeats, so a smaller set means a duplicate: low, high, low gives 2 against 3
    // and is refused.
    if (QSet<QString>(s.supportedEfforts.begin(), s.supportedEfforts.end()).size() !=
        s.supportedEfforts.size())
        return corrupt(QStringLiteral("the model lists an effort twice"));
    return decoded;
}

QCoro::Task<CodexResult<ReasoningSettings>> ReasoningSettings::read(CodexBridge bridge, QString threadID,
                                                                    std::optional<ReasoningSettings> previous,
                                                                    CodexCancellation cancellation) {
    // Holds its own copies of the bridge and the token, as readThrough may call it twice with a
    // wait between.
    const SettingsRun run = [bridge, cancellation](CodexRequest request) {
        return bridge.run(std::move(request), std::nullopt, true, cancellation);
    };
    co_return co_await readThrough(run, std::move(threadID), std::move(previous));
}

QCoro::Task<CodexResult<ReasoningSettings>> ReasoningSettings::read(CodexThreadReads& reads, QString threadID,
                                                                    std::optional<ReasoningSettings> previous,
                                                                    CodexCancellation cancellation) {
    // The kept reads may be destroyed between the two calls, so the pointer is tested at each call
    // and a lost one gives a cancelled result.
    const QPointer<CodexThreadReads> kept(&reads);
    const SettingsRun run = [kept, cancellation](CodexRequest request) {
        return kept ? kept->read(std::move(request), cancellation) : endedRead();
    };
    co_return co_await readThrough(run, std::move(threadID), std::move(previous));
}

// Changes the effort by compare and set: the request carries the model and recorded effort the
// caller last saw, next to the new effort. Success means that the reply shows the same model with
// the new effort in force. If high was asked for and the reply has medium in effect, the result is
// an error even though the call itself succeeded.
QCoro::Task<CodexResult<ReasoningSettings>>
ReasoningSettings::update(CodexBridge bridge, ReasoningSettings settings, QString effort) {
    // Refused here, before anything is sent to the bridge.
    if (!settings.supportedEfforts.contains(effort))
        co_return CodexError::make(CodexError::Kind::ValidationMissingMandatoryProperty,
                                   QStringLiteral("the model does not offer that effort"));
    // The recorded effort, not the effective one: the bridge compares it with what the thread records.
    JsonWriter w;
    w.beginObject();
    w.key(QStringLiteral("threadId"));
    w.string(settings.threadId);
    w.key(QStringLiteral("expectedModel"));
    w.string(settings.model);
    // If the thread had no recorded effort when it was read, the key is left out and the request
    // states no expected effort.
    writeOptional(w, "expectedEffort", settings.reasoningEffort);
    w.key(QStringLiteral("effort"));
    w.string(effort);
    w.endObject();
    const QByteArray request = w.bytes();
    // No cancellation is passed, unlike in the reads: a change once sent is not called back when
    // the control goes.
    const CodexResult<QByteArray> out =
        co_await bridge.run(CodexRequest(CodexVerbs::kSetEffort), request, false);
    if (!out)
        co_return out.error();
    // The reply is held to the same rules as a full read, so the control can take it over as its
    // new settings.
    CodexResult<ReasoningSettings> after = decode(*out, settings.threadId);
    if (!after)
        co_return after;
    // Whoever made the change, only the expected model with the requested effort in force counts.
    if (after->model != settings.model || after->effectiveReasoningEffort != std::optional<QString>(effort))
        co_return corrupt(QStringLiteral("the change did not take effect"));
    co_return after;
}

// Matches the exact lower-case names. An absent effort and an unknown name both get the last
// title, so a level added to the catalogue needs a line here to be shown by name.
QString ReasoningSettings::title(const std::optional<QString>& effort) {
    const QString value = effort.value_or(QString());
    if (value == QLatin1String("none"))
        return tx("无").displayString();
    if (value == QLatin1String("minimal"))
        return tx("极低").displayString();
    if (value == QLatin1String("low"))
        return tx("低").displayString();
    if (value == QLatin1String("medium"))
        return tx("中").displayString();
    if (value == QLatin1String("high"))
        return tx("高").displayString();
    if (value == QLatin1String("xhigh"))
        return tx("超高").displayString();
    if (value == QLatin1String("max"))
        return tx("极高").displayString();
    if (value == QLatin1String("ultra"))
        return tx("最高").displayString();
    return tx("未读取").displayString();
}

// Falls back to the model's own name when it has no label. The replacement works on a copy and is
// case-sensitive: GPT-6-X becomes GPT-6 X, while gpt-6-x stays as it is.
QString ReasoningSettings::displayLabel() const {
    QString label = modelLabel.isEmpty() ? model : modelLabel;
    return label.replace(QStringLiteral("GPT-6-"), QStringLiteral("GPT-6 "));
}
