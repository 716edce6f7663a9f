/*
 * Reads the saved detail and the live progress of a thread and derives from the two what the page
 * shows. Each kind of read has its own target, token and generation, and a result that returns
 * under an older generation is dropped. A failed read keeps the last value and puts an error
 * beside it, while a change of thread clears the value first. The setters of content, errors and
 * loading emit only on a real change. Turn, answer, prompt, questions and messages are worked out
 * anew at each call, and the progress, when it names a turn, decides which one is current.
 */
#include "reply/TaskReplyReader.h"

#include "codex/CodexFailureReasons.h"
#include "codex/CodexTaskState.h"
#include "codex/CodexThreadCalls.h"
#include "codex/CodexThreadReads.h"
#include "platform/Clock.h"

#include <QPointer>

namespace {

// Joins the parts without a separator. The text is made at each call, so it follows the current
// language.
QString rendered(const QList<LocalizedText>& parts) {
    QString text;
    for (const LocalizedText& part : parts)
        text += part.displayString();
    return text;
}

// Clears only the reader's own pointer; the read under way holds its own copy of the token.
void cancel(TaskReplyReader::Cancellation& pending) {
    if (pending) {
        pending->cancel();
        pending.reset();
    }
}

bool hasImages(const std::optional<QStringList>& images) {
    return images && !images->isEmpty();
}

// Takes the place of a read when m_reads is null. Its cancelled result ends the refresh without an
// error being shown.
template <typename T> QCoro::Task<CodexResult<T>> endedRead() {
    co_return CodexError::cancelled();
}

} // namespace

TaskReplyReader::TaskReplyReader(CodexThreadReads& reads, QObject* parent)
    : QObject(parent), m_reads(&reads), m_previewID(QUuid::createUuid()), m_generation(QUuid::createUuid()),
      m_progressGeneration(QUuid::createUuid()) {
    connect(&reads, &CodexThreadReads::moved, this, &TaskReplyReader::moved);
    // Errors are stored as wordings, not as finished text. A new language changes what error()
    // returns but not the stored value, so the signals are sent by hand here.
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, [this] {
        if (m_error)
            emit errorChanged();
        if (m_progressError)
            emit progressErrorChanged();
    });
}

bool TaskReplyReader::changesTold() const {
    // Without a source nothing will announce a change, and the page falls back to its timer.
    return m_reads && m_reads->changesTold();
}

TaskReplyReader::~TaskReplyReader() {
    // The reads still under way find their QPointer empty when they return, and they touch
    // nothing.
    cancel(m_pending);
    cancel(m_progressPending);
}

std::optional<QString> TaskReplyReader::error() const {
    return m_error ? std::optional<QString>(rendered(*m_error)) : std::nullopt;
}

std::optional<QString> TaskReplyReader::progressError() const {
    return m_progressError ? std::optional<QString>(rendered(*m_progressError)) : std::nullopt;
}

QCoro::Task<void> TaskReplyReader::refresh(QString id, std::optional<QString> revision, Refresh how) {
    const bool sameTarget = m_target == id;
    // The caller does not wait for the read under way; it goes on at once with what is stored.
    if (sameTarget && m_loading)
        co_return;
    // Skipped only when a detail is there, the last read did not fail and the revision is the
    // same. Two missing revisions count as the same.
    if (how == Refresh::IfChanged && sameTarget && m_detail && !m_error && revision == m_revision)
        co_return;
    cancel(m_pending);
    // The old thread's answer must not stand under the new one while its read runs.
    if (!sameTarget) {
        setDetail(std::nullopt);
        setReadAt(std::nullopt);
    }
    m_target = id;
    const QUuid generation = QUuid::createUuid();
    m_generation = generation;
    setLoading(true);
    // The old error goes when the read starts. The progress differs: its error stays until a read
    // succeeds or the thread changes.
    setError(std::nullopt);
    const Cancellation cancellation =
        how == Refresh::Retry ? CodexCancelToken::createRetry() : CodexCancelToken::create();
    m_pending = cancellation;
    QPointer<TaskReplyReader> self(this);

    QCoro::Task<CodexResult<CodexDetail>> reading =
        m_reads ? CodexThreadCalls::readDetail(*m_reads, id, cancellation) : endedRead<CodexDetail>();
    CodexResult<CodexDetail> result = co_await reading;

    // A newer read or stop() has taken over. Loading and m_pending are theirs now, so they are
    // left alone.
    if (!self || m_generation != generation)
        co_return;
    // A detail that names another thread is treated as a failed read and is never stored.
    if (result.ok() && result.value().id != id)
        result = CodexError::make(CodexError::Kind::FileReadCorruptFile,
                                  QStringLiteral("another thread's detail"));
    if (result.ok()) {
        setDetail(std::move(result).value());
        setReadAt(Clock::shared().now());
        // The revision is kept only with a detail that was stored, so a failed one is asked for
        // again.
        m_revision = revision;
    } else if (!result.error().isCancelled()) {
        storeDetailFailure(result.error());
    }
    setLoading(false);
    m_pending.reset();
}

void TaskReplyReader::storeDetailFailure(const CodexError& error) {
    // Only this failure has its own reason in the text. When an older answer is still there, a
    // second sentence says that it is the last one read.
    if (error.kind == CodexError::Kind::ResponseTooLarge) {
        Wording wording{tx("会话内容过大，暂时无法读取，请回原会话查看。")};
        if (m_detail)
            wording << tx("下面是上次读取的回答。");
        setError(wording);
    } else if (m_detail) {
        setError(Wording{tx("更新失败，下面是上次读取的回答。")});
    } else {
        setError(Wording{tx("无法读取此会话的回答，请重试或回原会话。")});
    }
}

QCoro::Task<void> TaskReplyReader::refreshProgress(QString id, Refresh how) {
    const bool sameTarget = m_progressTarget == id;
    // The token itself marks a progress read under way; there is no separate loading flag.
    if (sameTarget && m_progressPending)
        co_return;
    cancel(m_progressPending);
    if (!sameTarget) {
        setProgress(std::nullopt);
        setProgressReadAt(std::nullopt);
        setProgressError(std::nullopt);
    }
    m_progressTarget = id;
    const QUuid generation = QUuid::createUuid();
    m_progressGeneration = generation;
    const Cancellation cancellation =
        how == Refresh::Retry ? CodexCancelToken::createRetry() : CodexCancelToken::create();
    m_progressPending = cancellation;
    QPointer<TaskReplyReader> self(this);

    QCoro::Task<CodexResult<CodexProgress>> reading =
        m_reads ? CodexThreadCalls::readProgress(*m_reads, id, cancellation) : endedRead<CodexProgress>();
    CodexResult<CodexProgress> result = co_await reading;

    if (!self || m_progressGeneration != generation)
        co_return;
    if (result.ok() && result.value().id != id)
        result = CodexError::make(CodexError::Kind::FileReadCorruptFile,
                                  QStringLiteral("another thread's progress"));
    if (result.ok()) {
        setProgress(std::move(result).value());
        setProgressError(std::nullopt);
        setProgressReadAt(Clock::shared().now());
    } else if (!result.error().isCancelled()) {
        storeProgressFailure();
    }
    // Cleared after success, failure and cancellation alike. While it is set, further progress
    // reads of the same thread return at once.
    m_progressPending.reset();
}

void TaskReplyReader::storeProgressFailure() {
    // A too-large progress has no wording of its own.
    if (m_progress)
        setProgressError(Wording{tx("进度更新失败，显示上次读取内容。")});
    else
        setProgressError(Wording{tx("无法读取会话进展，请重试或回原会话。")});
}

// The new generations make late results worthless, and as those reads then return early, loading
// has to be ended here. Detail, progress and targets stay for the next showing.
void TaskReplyReader::stop() {
    m_progressGeneration = QUuid::createUuid();
    cancel(m_progressPending);
    cancel(m_pending);
    m_generation = QUuid::createUuid();
    setLoading(false);
}

// A progress without a turn ID counts as not knowing the turn, and the detail's latest turn is
// used instead.
QString TaskReplyReader::currentTurnID() const {
    if (m_progress && !m_progress->turnId.isEmpty())
        return m_progress->turnId;
    return m_detail ? m_detail->latestTurnId : QString();
}

std::optional<CodexAnswer> TaskReplyReader::currentAnswer() const {
    const QString turn = currentTurnID();
    const std::optional<CodexAnswer> live = m_progress ? m_progress->answer : std::nullopt;
    const std::optional<CodexAnswer> saved = m_detail ? m_detail->answer : std::nullopt;
    // A live answer counts only for the current turn. While its text is ahead of the saved one,
    // say "Hello" against "Hel", the live one is returned.
    if (live && live->turnId == turn) {
        // The saved copy of the same answer carries what the live one may lack (changes, images).
        if (saved && saved->id == live->id && saved->turnId == live->turnId && saved->text == live->text)
            return saved;
        return live;
    }
    if (saved && saved->turnId == turn)
        return saved;
    return std::nullopt;
}

// The saved answer of an earlier turn: with an answer from t1 and a progress at t2 it is t1's, and
// once the detail holds t2's answer there is none.
std::optional<CodexAnswer> TaskReplyReader::previousAnswer() const {
    if (!m_detail || !m_detail->answer || m_detail->answer->turnId == currentTurnID())
        return std::nullopt;
    return m_detail->answer;
}

std::optional<QString> TaskReplyReader::currentPrompt() const {
    if (m_progress && m_progress->prompt && !m_progress->prompt->isEmpty())
        return promptLabel(*m_progress->prompt, m_progress->promptKind);
    // The saved prompt is used only when it belongs to the current turn; otherwise an old question
    // would stand above a new answer.
    if (m_detail && m_detail->latestTurnId == currentTurnID()) {
        if (!m_detail->prompt)
            return std::nullopt;
        return promptLabel(*m_detail->prompt, m_detail->promptKind);
    }
    return std::nullopt;
}

QString TaskReplyReader::promptLabel(const QString& text, const std::optional<QString>& kind) {
    if (kind == QLatin1String("image-attachment"))
        return tx("图片附件").displayString();
    if (kind == QLatin1String("file-attachment"))
        return tx("文件附件").displayString();
    return text;
}

QList<CodexQuestion> TaskReplyReader::questions() const {
    // After a failed read the old progress is still stored, but its questions may be out of date,
    // so none are offered.
    if (!m_progress || m_progress->state.parsed() != CodexTaskState::Waiting || m_progressError)
        return {};
    return m_progress->questions.value_or(QList<CodexQuestion>());
}

// There are three results: no value when the turn did not fail, an empty string when it failed
// without a reason, and otherwise the reason itself. interruptionMessage has one sentence for
// each.
std::optional<QString> TaskReplyReader::turnFailure() const {
    if (!m_progress || m_progress->state.parsed() != CodexTaskState::Interrupted)
        return std::nullopt;
    // The bridge words a failed turn as an interrupted one; its error message, or the detail's status of the
    // same turn, tells them apart.
    const QString reason = m_progress->failureReason.value_or(QString()).trimmed();
    if (!reason.isEmpty())
        return reason;
    if (m_detail && m_detail->latestTurnId == m_progress->turnId &&
        m_detail->latestTurnStatus == QLatin1String("failed"))
        return QString();
    return std::nullopt;
}

std::optional<QString> TaskReplyReader::interruptionMessage() const {
    if (!m_progress || m_progress->state.parsed() != CodexTaskState::Interrupted)
        return std::nullopt;
    const std::optional<QString> failure = turnFailure();
    if (!failure)
        return tx("本轮已中断，可回原会话查看原因或继续。").displayString();
    if (failure->isEmpty())
        return tx("本轮请求失败，可回原会话查看原因或继续。").displayString();
    return tx("本轮请求失败：{0}", CodexFailureReasons::described(*failure).displayString()).displayString();
}

std::optional<QString> TaskReplyReader::emptyMessage() const {
    if (m_loading)
        return tx("正在读取回答…").displayString();
    // An error has its own text, and without a detail it is not known whether an answer exists.
    if (m_error || !m_detail || m_detail->answer)
        return std::nullopt;
    return tx("暂无已保存的 Agent 回答。").displayString();
}

std::optional<QString> TaskReplyReader::displayedCompletionID() const {
    const QString turn = currentTurnID();
    // Any read error rules the turn out, since what is shown may then be older than the result.
    if (!m_progress || m_progress->state.parsed() != CodexTaskState::Finished || m_error || m_progressError ||
        turn.isEmpty())
        return std::nullopt;
    const std::optional<CodexAnswer> answer = currentAnswer();
    // The turn counts as displayed only when there is something to see: text or images of its
    // answer, or images the detail has for the same turn.
    const bool answerShows = answer && (!answer->text.isEmpty() || hasImages(answer->images));
    const bool detailShows = m_detail && m_detail->latestTurnId == turn && hasImages(m_detail->images);
    if (!answerShows && !detailShows)
        return std::nullopt;
    return turn;
}

ReplyArtifactInput TaskReplyReader::artifactInput(const QString& cwd) const {
    const QString turn = currentTurnID();
    const std::optional<CodexAnswer> answer = currentAnswer();
    const QString thread = m_target.value_or(m_progressTarget.value_or(QString()));
    ReplyArtifactInput input;
    // The ID is in upper case, the form TaskReplyPage::disappear uses for its prefix. Thread and
    // turn make the key change with each of them.
    input.owner = m_previewID.toString(QUuid::WithoutBraces).toUpper() + u':' + thread + u':' + turn;
    input.cwd = cwd;
    input.text = answer ? answer->text : QString();
    const QStringList answerImages = answer ? answer->images.value_or(QStringList()) : QStringList();
    if (m_detail && m_detail->latestTurnId == turn) {
        // An empty image list in the detail still wins over the answer's; only a missing one falls
        // back.
        input.images = m_detail->images ? *m_detail->images : answerImages;
        input.changes = m_detail->changes.value_or(QList<CodexArtifactChange>());
    } else {
        // The detail belongs to another turn, so its file changes are left out and the list of
        // changes stays empty.
        input.images = answerImages;
    }
    return input;
}

void TaskReplyReader::setDetail(std::optional<CodexDetail> detail) {
    // A read that brings what is shown (a finished thread's every poll) changes nothing on the page.
    if (m_detail == detail)
        return;
    m_detail = std::move(detail);
    emit detailChanged();
}

void TaskReplyReader::setError(std::optional<Wording> error) {
    if (m_error == error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}

void TaskReplyReader::setLoading(bool loading) {
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

// Sends no signal: the time moves with every good read, even one that brings nothing new.
void TaskReplyReader::setReadAt(std::optional<double> at) {
    m_readAt = at;
}

void TaskReplyReader::setProgress(std::optional<CodexProgress> progress) {
    if (m_progress == progress)
        return;
    m_progress = std::move(progress);
    emit progressChanged();
}

void TaskReplyReader::setProgressError(std::optional<Wording> error) {
    if (m_progressError == error)
        return;
    m_progressError = std::move(error);
    emit progressErrorChanged();
}

void TaskReplyReader::setProgressReadAt(std::optional<double> at) {
    m_progressReadAt = at;
}
