#include "dictation/DictationDelivery.h"

#include "dictation/ReplyCaptureSource.h"
#include "platform/Clock.h"
#include "reply/ReplyDrafts.h"

#include <QPointer>
#include <QScopeGuard>

#include <qcoro/qcorotimer.h>

namespace {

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

DictationDelivery::DictationDelivery(Services services, VoiceControllerTiming timing, const QUuid& generation,
                                     QObject* parent)
    : QObject(parent), m_services(services), m_timing(std::move(timing)), m_generation(generation) {
}

void DictationDelivery::setDestination(std::optional<CodexInputTarget> target,
                                       std::optional<ReplyCapture> reply,
                                       std::optional<CodexInputError> failure) {
    m_target = std::move(target);
    m_replyTarget = std::move(reply);
    m_targetFailure = failure;
    m_busMissing = failure == CodexInputError::NoAccessibilityBus;
}

void DictationDelivery::clearDestination() {
    m_target.reset();
    m_targetFailure.reset();
    m_replyTarget.reset();
    m_busMissing = false;
}

LocalizedText DictationDelivery::busMissingText() {
    return tx("无法连接辅助功能总线（AT-SPI），不能填入其他应用。文字已保留，请复制后手动粘贴。");
}

void DictationDelivery::resetFill() {
    m_filled = false;
    m_fillUnconfirmed = false;
}

void DictationDelivery::deliver(QString text, bool polished, bool overwrite) {
    m_services.local.discover(VoiceLocal::properTerms(text));
    if (m_replyTarget) {
        deliverToReply(m_generation, text, polished, overwrite);
        return;
    }
    if (m_target) {
        m_filling = true;
        emit message(tx("正在填入 {0}…", m_target->appName));
        paste(m_generation, text, *m_target);
        return;
    }
    // No field was found for the text: the pages say so where the reason is the accessibility's.
    const CodexInputError failure =
        m_busMissing ? CodexInputError::NoAccessibilityBus : m_targetFailure.value_or(CodexInputError::Focus);
    m_services.input.noteFill(failure);
    if (m_busMissing) {
        emit message(busMissingText());
        return;
    }
    emit message(tx("{0}文字已保留，可复制或收起。", codexInputErrorText(failure).displayString()));
}

QCoro::Task<void> DictationDelivery::deliverToReply(QUuid generation, QString text, bool polished,
                                                    bool overwrite) {
    QPointer<DictationDelivery> self(this);
    ReplyDrafts& drafts = m_services.drafts;
    switch (drafts.apply(text, *m_replyTarget, polished, overwrite)) {
    case ReplyDrafts::Applied::Applied:
        break;
    case ReplyDrafts::Applied::Changed:
        emit message(tx("原草稿已编辑，未覆盖；语音结果保留在历史，也可复制。"));
        co_return;
    case ReplyDrafts::Applied::Refused:
        // Too large for the draft or the store: the store's error says which.
        emit message(drafts.error().value_or(tx("草稿过长，这次修改未保存。")));
        co_return;
    }
    // The store writes in the background: its outcome decides whether the text counts as filled.
    const bool written = co_await drafts.saveNow();
    if (!self || m_generation != generation)
        co_return;
    const QString error = drafts.errorText();
    m_filled = written && error.isEmpty();
    if (m_filled)
        emit message(tx("已填入回复草稿，可继续编辑。"));
    else
        emit message(LocalizedText::fromRaw(
            error.isEmpty() ? tx("回复草稿保存失败，当前文字仍在，请先复制保留。").displayString() : error));
}

DictationInputCapture DictationDelivery::destination(Moment moment, std::optional<ReplyCapture> given,
                                                     bool keyboardGrabbed) {
    DictationInputCapture capture;
    capture.reply = std::move(given);
    capture.keyboardGrabbed = keyboardGrabbed;
    if (capture.reply)
        return capture;
    if (moment == Moment::Begin) {
        capture.reply = m_services.replies.focusedEditor();
        if (!capture.reply)
            capture.reply = m_services.replies.openReply();
        if (capture.reply)
            return capture;
    } else if (m_services.input.ownWindowActive()) {
        capture.reply = m_services.replies.focusedEditor();
        if (!capture.reply)
            capture.failure = CodexInputError::Focus;
        return capture;
    }
    m_services.input.engage();
    CodexInputResult<CodexInputTarget> external = m_services.input.capture(keyboardGrabbed);
    if (external)
        capture.external = *external;
    else
        capture.failure = external.error();
    return capture;
}

QCoro::Task<void> DictationDelivery::paste(QUuid generation, QString text, CodexInputTarget target) {
    QPointer<DictationDelivery> self(this);
    if (m_generation != generation) {
        m_filling = false;
        emit changed();
        co_return;
    }
    CodexInputResult<VoiceSpan> span = co_await m_services.input.fill(text, target);
    if (!self)
        co_return;
    // A fill overtaken by another dictation only ends: its outcome belongs to no shown text.
    std::optional<LocalizedText> outcome;
    if (m_generation == generation) {
        m_services.input.noteFill(span ? std::nullopt : std::optional<CodexInputError>(span.error()));
        if (span) {
            m_filled = true;
            outcome = tx("已填入{0}，检查后手动发送。", target.appName);
            observe(target, *span);
        } else if (span.error() == CodexInputError::NoAccessibilityBus) {
            m_busMissing = true;
            outcome = busMissingText();
        } else {
            if (span.error() == CodexInputError::Unconfirmed)
                m_fillUnconfirmed = true;
            outcome = tx("{0}文字已保留，可复制或收起。", codexInputErrorText(span.error()).displayString());
        }
    }
    m_filling = false;
    if (outcome)
        emit message(*outcome);
    else
        emit changed();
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
    const VoiceControllerTiming timing = m_timing;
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
        const CodexInputResult<CodexInputTarget> now = m_services.input.capture();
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
            m_services.local.discover(*terms);
        seen += *terms;
    }
}
