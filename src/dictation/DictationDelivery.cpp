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

#include <qcoro/qcorotimer.h>

#include <cmath>

namespace {

constexpr int kMaxPolishTerms = 64;

// The service's receipt of a polish; also the whole answer of the confirmation.
struct PolishReceipt {
    QString id;
    QString state;
    qint64 deadline = 0;

    static CodexResult<PolishReceipt> fromJson(const QJsonValue& value,
                                               const QString& path = QStringLiteral("receipt")) {
        JsonFieldReader r(value, path);
        PolishReceipt receipt;
        receipt.id = r.string("id");
        receipt.state = r.string("state");
        receipt.deadline = r.integer("deadline");
        if (r.failed())
            return r.error();
        return receipt;
    }
};

struct PolishResult {
    PolishReceipt receipt;
    std::optional<QString> text;

    static CodexResult<PolishResult> fromJson(const QJsonValue& value,
                                              const QString& path = QStringLiteral("PolishResult")) {
        JsonFieldReader r(value, path);
        PolishResult result;
        result.receipt = r.record<PolishReceipt>("receipt");
        result.text = r.optString("text");
        if (r.failed())
            return r.error();
        return result;
    }
};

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

} // namespace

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
    m_voice.m_text = text;
    m_voice.m_copied = false;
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
    const bool polished =
        m_voice.m_mode == QStringLiteral("polish") && m_voice.m_entry && m_voice.m_entry->result == text;
    if (!m_voice.m_services.drafts.apply(text, *m_replyTarget, polished, m_voice.m_overwrite)) {
        m_voice.setMessage(tx("原草稿已编辑，未覆盖；语音结果保留在历史，也可复制。"));
        co_return;
    }
    // The store writes in the background: its outcome decides whether the text counts as filled.
    const bool written = co_await m_voice.m_services.drafts.saveNow();
    if (!self || !m_voice.current(generation))
        co_return;
    const QString error = m_voice.m_services.drafts.errorText();
    m_filled = written && error.isEmpty();
    if (m_filled)
        m_voice.setMessage(tx("已填入回复草稿，可继续编辑。"));
    else
        m_voice.setMessage(LocalizedText::fromRaw(
            error.isEmpty() ? tx("回复草稿保存失败，当前文字仍在，请先复制保留。").displayString() : error));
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
    m_filling = false;
    if (!m_voice.current(generation)) {
        m_voice.publish();
        co_return;
    }
    if (span) {
        m_filled = true;
        m_voice.setMessage(tx("已填入{0}，检查后手动发送。", target.appName));
        observe(target, *span);
        co_return;
    }
    if (span.error() == CodexInputError::Unconfirmed)
        m_fillUnconfirmed = true;
    m_voice.setMessage(
        tx("{0}文字已保留，可复制或收起。", codexInputErrorText(span.error()).displayString()));
}

void DictationDelivery::observe(CodexInputTarget target, VoiceSpan span) {
    const quint64 watch = ++m_correctionWatch;
    runCorrectionWatch(watch, std::move(target), std::move(span));
}

// Re-reads the field for a while; terms the user typed into the pasted text are offered to the vocabulary.
QCoro::Task<void> DictationDelivery::runCorrectionWatch(quint64 watch, CodexInputTarget target,
                                                        VoiceSpan span) {
    QPointer<DictationDelivery> self(this);
    for (int read = 0; read < m_voice.m_timing.correctionReads; ++read) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(m_voice.m_timing.correctionMs));
        if (!self || m_correctionWatch != watch)
            co_return;
        CodexInputResult<CodexInputTarget> now = m_voice.m_services.input.capture();
        if (!now || now->pid != target.pid || !(now->element == target.element))
            co_return;
        const std::optional<QString> edited = span.extract(now->text);
        if (!edited || *edited == span.original)
            continue;
        if (!span.localizedEdit(*edited))
            co_return;
        const QStringList before = VoiceLocal::properTerms(span.original);
        QStringList found;
        for (const QString& term : VoiceLocal::properTerms(*edited))
            if (!before.contains(term))
                found << term;
        if (!found.isEmpty())
            co_await m_voice.m_services.local.discover(found);
        co_return;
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
        m_voice.m_text = copy->raw;
        m_voice.m_copied = false;
        m_voice.setMessage(tx("整理失败，未确认送达不扣费。{0}", description));
    };
    const QString refused = tx("整理未完成；原文已保留。").displayString();

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QJsonObject body;
    body.insert(QStringLiteral("id"), id);
    body.insert(QStringLiteral("text"), copy->raw);
    body.insert(QStringLiteral("preferences"),
                Setting::voicePreferences.value(m_voice.m_services.preferences));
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
    if (!sameSession() || result.receipt.state != QStringLiteral("ready") || now >= result.receipt.deadline ||
        !result.text || result.text->isEmpty()) {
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
    m_voice.m_text = polished;
    m_voice.m_copied = false;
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
