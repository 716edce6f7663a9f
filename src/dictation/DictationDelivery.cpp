#include "dictation/DictationDelivery.h"

#include "codex/CodexJson.h"
#include "dictation/DictationSettings.h"
#include "dictation/VoiceController.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "relay/RelayClient.h"
#include "reply/ReplyDrafts.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QPointer>
#include <QScopeGuard>

#include <qcoro/qcorotimer.h>

#include <cmath>

namespace {

constexpr int kMaxPolishTerms = 64;

QString digestOf(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QStringList termsIn(const QString& transcript, const QStringList& terms) {
    QStringList out;
    for (const QString& term : terms) {
        if (out.size() >= kMaxPolishTerms)
            break;
        if (!term.isEmpty() && transcript.contains(term, Qt::CaseInsensitive))
            out << term;
    }
    return out;
}

// The terms of a settled correction worth offering: those the user typed into the changed part (the first
// occurrence of a term meets the change), that the pasted text did not hold and that this watch has not offered
// yet. None when the edit is too large to place.
std::optional<QStringList> correctedTerms(const VoiceSpan& span, const QString& edited,
                                          const QStringList& seen) {
    const std::optional<VoiceSpan::Range> change = span.localizedEdit(edited);
    if (!change)
        return std::nullopt;
    QStringList kept;
    for (const QString& term : VoiceLocal::properTerms(edited)) {
        if (span.original.contains(term) || seen.contains(term))
            continue;
        const qsizetype at = edited.indexOf(term);
        if (at < 0)
            continue;
        const qsizetype from = std::max(at, change->location);
        const qsizetype to = std::min(at + term.size(), change->location + change->length);
        if (to > from)
            kept << term;
    }
    return kept;
}

} // namespace

CodexResult<PolishReceipt> PolishReceipt::fromJson(const QJsonValue& value, const QString& path) {
    JsonFieldReader r(value, path);
    PolishReceipt receipt;
    receipt.id = r.string("id");
    const QString state = r.string("state");
    receipt.deadline = r.integer("deadline");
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

DictationDelivery::DictationDelivery(VoiceController& voice) : QObject(&voice), m_voice(voice) {
}

void DictationDelivery::setDestination(std::optional<CodexInputTarget> target,
                                       std::optional<ReplyCapture> reply,
                                       std::optional<CodexInputError> failure) {
    m_target = std::move(target);
    m_replyTarget = std::move(reply);
    m_targetFailure = failure;
}

void DictationDelivery::clearDestination() {
    m_target.reset();
    m_targetFailure.reset();
    m_replyTarget.reset();
}

void DictationDelivery::resetFill() {
    m_filled = false;
    m_fillUnconfirmed = false;
}

void DictationDelivery::deliver(QString text) {
    if (m_filling)
        return;
    m_voice.takeText(text);
    m_voice.m_phase = VoicePhase::Result;
    m_filled = false;
    m_voice.publish();
    m_voice.m_services.local.discover(VoiceLocal::properTerms(text));
    if (m_replyTarget) {
        deliverToReply(m_voice.m_token, text);
        return;
    }
    if (m_target) {
        m_filling = true;
        m_voice.setMessage(tx("正在填入{0}…", m_target->appName));
        paste(m_voice.m_token, text, *m_target);
        return;
    }
    m_voice.setMessage(
        tx("{0}文字已保留，可复制或收起。",
           codexInputErrorText(m_targetFailure.value_or(CodexInputError::Focus)).displayString()));
}

QCoro::Task<void> DictationDelivery::deliverToReply(QUuid generation, QString text) {
    QPointer<DictationDelivery> self(this);
    ReplyDrafts& drafts = m_voice.m_services.drafts;
    const bool polished =
        m_voice.m_mode == QStringLiteral("polish") && m_voice.m_entry && m_voice.m_entry->result == text;
    switch (drafts.apply(text, *m_replyTarget, polished, m_voice.m_overwrite)) {
    case ReplyDrafts::Applied::Applied:
        break;
    case ReplyDrafts::Applied::Changed:
        m_voice.setMessage(tx("原草稿已编辑，未覆盖；语音结果保留在历史，也可复制。"));
        co_return;
    case ReplyDrafts::Applied::Refused:
        // Too large for the draft or the store: the store's error says which.
        m_voice.setMessage(drafts.error().value_or(tx("草稿过长，这次修改未保存。")));
        co_return;
    }
    // The store writes in the background: its outcome decides whether the text counts as filled.
    const bool written = co_await drafts.saveNow();
    if (!self || !m_voice.current(generation))
        co_return;
    const QString error = drafts.errorText();
    m_filled = written && error.isEmpty();
    if (m_filled)
        m_voice.setMessage(tx("已填入回复草稿，可继续编辑。"));
    else
        m_voice.setMessage(LocalizedText::fromRaw(
            error.isEmpty() ? tx("回复草稿保存失败，当前文字仍在，请先复制保留。").displayString() : error));
}

void DictationDelivery::fillCurrentInput() {
    if (!m_voice.canFillCurrentInput())
        return;
    VoiceController::InputCapture capture;
    if (m_voice.m_services.input.ownWindowActive()) {
        // Only the focused editor of this application: the island's open reply is not where the user points.
        capture.reply = m_voice.m_services.replies.focusedEditor();
        if (!capture.reply)
            capture.failure = CodexInputError::Focus;
    } else {
        CodexInputResult<CodexInputTarget> external = m_voice.m_services.input.capture();
        if (external)
            capture.external = *external;
        else
            capture.failure = external.error();
    }
    if (!capture.reply && !capture.external) {
        m_voice.setMessage(
            tx("{0}请先点选输入框，再点“自动填入”；也可复制文字。",
               codexInputErrorText(capture.failure.value_or(CodexInputError::Focus)).displayString()));
        return;
    }
    stopWatch();
    m_voice.setDestination(std::move(capture));
    // A new delivery into a reply draft inserts at the captured selection, never over the whole draft.
    m_voice.m_overwrite = false;
    deliver(m_voice.m_text);
}

QCoro::Task<void> DictationDelivery::paste(QUuid generation, QString text, CodexInputTarget target) {
    QPointer<DictationDelivery> self(this);
    if (!m_voice.current(generation)) {
        m_filling = false;
        m_voice.publish();
        co_return;
    }
    CodexInputResult<VoiceSpan> span = co_await m_voice.m_services.input.fill(text, target);
    if (!self)
        co_return;
    // A fill overtaken by another dictation only ends: its outcome belongs to no shown text.
    if (m_voice.current(generation)) {
        if (span) {
            m_filled = true;
            m_voice.m_messageText = tx("已填入{0}，检查后手动发送。", target.appName);
            observe(target, *span);
        } else {
            if (span.error() == CodexInputError::Unconfirmed)
                m_fillUnconfirmed = true;
            m_voice.m_messageText =
                tx("{0}文字已保留，可复制或收起。", codexInputErrorText(span.error()).displayString());
        }
    }
    m_filling = false;
    m_voice.publish();
}

void DictationDelivery::observe(CodexInputTarget target, VoiceSpan span) {
    const quint64 watch = ++m_correctionWatch;
    runCorrectionWatch(watch, std::move(target), std::move(span));
}

// Samples the filled field for a while: once an edit of the pasted text has stayed the same long enough, the
// names and identifiers the user typed into it are offered to the vocabulary. Ends early when the field goes,
// loses the focus or changes around the pasted text, or when the edit is too large to place.
QCoro::Task<void> DictationDelivery::runCorrectionWatch(quint64 watch, CodexInputTarget target,
                                                        VoiceSpan span) {
    QPointer<DictationDelivery> self(this);
    m_watching = watch;
    // Every way out of the loop, the end of the owner aside, clears the mark.
    const auto ended = qScopeGuard([self, watch] {
        if (self && self->m_watching == watch)
            self->m_watching = 0;
    });
    const VoiceControllerTiming timing = m_voice.m_timing;
    const double start = Clock::shared().monotonic();
    const double deadline = start + timing.correctionDeadlineMs / 1000.0;
    const double settle = timing.correctionSettleMs / 1000.0;
    QString last = span.original;
    double changedAt = start;
    QStringList seen;
    while (Clock::shared().monotonic() < deadline) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(timing.correctionMs));
        if (!self || m_correctionWatch != watch)
            co_return;
        const CodexInputResult<CodexInputTarget> now = m_voice.m_services.input.capture();
        if (!now || now->pid != target.pid || !(now->element == target.element))
            co_return;
        const std::optional<QString> edited = span.extract(now->text);
        if (!edited) {
            // Deleted, or there twice: nothing to learn from yet, but the text around it is still the same.
            if (now->text.startsWith(span.prefix) && now->text.endsWith(span.suffix))
                continue;
            co_return;
        }
        const double at = Clock::shared().monotonic();
        if (*edited != last) {
            last = *edited;
            changedAt = at;
            continue;
        }
        if (*edited == span.original || at - changedAt < settle)
            continue;
        const std::optional<QStringList> terms = correctedTerms(span, *edited, seen);
        if (!terms)
            co_return;
        if (!terms->isEmpty())
            m_voice.m_services.local.discover(*terms);
        seen += *terms;
    }
}

QCoro::Task<void> DictationDelivery::organize(QUuid generation) {
    QPointer<DictationDelivery> self(this);
    RelayClient& relay = m_voice.m_services.relay;
    const std::optional<VoiceHistory> copy = m_voice.m_entry;
    const std::optional<RelaySession> session = relay.session();
    if (!copy || !session) {
        m_voice.m_phase = VoicePhase::Result;
        m_voice.setMessage(tx("请登录后重新选择整理；原文已保留。"));
        co_return;
    }
    const QString token = session->token;
    const QString email = session->email;
    const QString endpoint = session->endpoint;
    m_voice.m_phase = VoicePhase::Organizing;
    m_voice.setMessage(tx("整理文字…"));

    auto sameSession = [&relay, token] { return relay.session() && relay.session()->token == token; };
    auto failed = [this, self, generation, copy](const QString& description) {
        if (!self || !m_voice.current(generation))
            return;
        m_voice.m_phase = VoicePhase::Result;
        m_voice.takeText(copy->raw);
        m_voice.setMessage(tx("整理失败，未确认送达不扣费。{0}", description));
    };
    const QString refused = tx("整理未完成；原文已保留。").displayString();

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QJsonObject body;
    body.insert(QStringLiteral("id"), id);
    body.insert(QStringLiteral("text"), copy->raw);
    body.insert(QStringLiteral("preferences"),
                limitedPreferences(Setting::voicePreferences.value(m_voice.m_services.preferences)));
    body.insert(QStringLiteral("terms"),
                QJsonArray::fromStringList(termsIn(copy->raw, m_voice.m_services.local.terms())));
    RelayResult<PolishResult> answer = co_await relay.request<PolishResult>(
        QStringLiteral("POST"), QStringLiteral("v1/polish"), body, true, std::nullopt);
    if (!self)
        co_return;
    if (!answer) {
        failed(answer.error().description());
        co_return;
    }
    if (!m_voice.current(generation))
        co_return;
    const PolishResult& result = *answer;
    const qint64 now = qint64(std::floor(Clock::shared().now()));
    if (!sameSession() || result.receipt.state != VoiceHistory::State::Ready ||
        now >= result.receipt.deadline || !result.text || result.text->isEmpty()) {
        failed(refused);
        co_return;
    }
    const QString polished = *result.text;
    const QString digest = digestOf(polished);
    VoiceHistory updated = *copy;
    updated.result = polished;
    updated.state = VoiceHistory::State::Ready;
    updated.receipt = id;
    updated.owner = email;
    updated.endpoint = endpoint;
    updated.digest = digest;
    VoiceResult<bool> stored = co_await m_voice.m_services.local.update(updated, *copy);
    if (!self)
        co_return;
    if (!stored) {
        failed(stored.error().errorDescription());
        co_return;
    }
    if (!*stored) {
        failed(tx("原历史已删除或更新，整理结果未保存。").displayString());
        co_return;
    }
    if (!m_voice.current(generation))
        co_return;
    m_voice.m_entry = updated;
    m_voice.takeText(polished);
    m_voice.m_phase = VoicePhase::Result;
    m_voice.setMessage(tx("结果已保存在本机。"));

    QJsonObject confirmation;
    confirmation.insert(QStringLiteral("digest"), digest);
    const QString segment = RelayClient::pathSegment(id).value_or(id);
    RelayResult<PolishReceipt> confirmed = co_await relay.request<PolishReceipt>(
        QStringLiteral("POST"), QStringLiteral("v1/polish/") + segment + QStringLiteral("/delivered"),
        confirmation, true, std::nullopt);
    if (!self)
        co_return;
    if (!confirmed) {
        if (m_voice.current(generation))
            m_voice.setMessage(tx("送达结算状态待核对，完整结果已保存，可复制。"));
    } else if (sameSession()) {
        VoiceHistory delivered = updated;
        delivered.state = VoiceHistory::State::Delivered;
        delivered.digest.reset();
        VoiceResult<bool> replaced = co_await m_voice.m_services.local.update(delivered, updated);
        if (!self)
            co_return;
        if (!replaced) {
            if (m_voice.current(generation))
                m_voice.setMessage(tx("送达结算状态待核对，完整结果已保存，可复制。"));
        } else {
            if (*replaced && m_voice.current(generation) && m_voice.m_entry == updated)
                m_voice.m_entry = delivered;
            co_await relay.refresh();
            if (!self)
                co_return;
        }
    }
    if (m_voice.current(generation) && sameSession())
        deliver(polished);
}
