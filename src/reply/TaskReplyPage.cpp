/*
 * Drives the task page of one thread with coroutines over shared services. A run* coroutine waits
 * for a read, a send or an answer, then looks at its QPointer before touching the page again,
 * since the page may be gone by then. Showing the page makes a new poll generation, does two first
 * reads and then alternates between waiting and runTick; hiding it ends the generation, so work
 * still under way finds itself outdated. Signals of the reader, the drafts and the dictation come
 * back as a new artifact list, a seen mark, a re-aimed timer and changed(). Sends go through
 * ReplyDrafts, and their outcome is read back from the stored delivery by request ID.
 */
#include "reply/TaskReplyPage.h"

#include "codex/CodexBridgeRunner.h"
#include "codex/CodexConnectionMonitor.h"
#include "codex/CodexReminders.h"
#include "codex/CodexTaskSource.h"
#include "codex/CodexTaskState.h"
#include "content/ReplyBackground.h"
#include "l10n/Localization.h"
#include "platform/Clock.h"
#include "reply/ReplyDrafts.h"
#include "reply/ReplyVoice.h"
#include "reply/TaskReplyHost.h"
#include "reply/TaskReplyReader.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// A receipt's state is compared as a word. Any other word, or no receipt at all, counts as neither
// confirmed nor rejected.
const QString kConfirmed = QStringLiteral("confirmed");
const QString kRejected = QStringLiteral("rejected");

// The Codex app did not take the message because its connection to the thread is gone.
bool connectionReason(const QString& reason) {
    return reason == QLatin1String("owner_unavailable") || reason == QLatin1String("desktop_unavailable");
}

// Delivery, receipt and reason may each be missing. All three cases give an empty string, which
// matches none of the reasons compared here.
QString reasonOf(const std::optional<ReplyDelivery>& delivery) {
    if (!delivery || !delivery->receipt || !delivery->receipt->reason)
        return {};
    return *delivery->receipt->reason;
}

// Empty while there is no receipt, so a comparison with kConfirmed or kRejected is false then.
QString stateOf(const std::optional<ReplyDelivery>& delivery) {
    return delivery && delivery->receipt ? delivery->receipt->state : QString();
}

} // namespace

TaskReplyPage::TaskReplyPage(CodexTask task, Services services, Timers timers, QObject* parent)
    : QObject(parent), m_task(std::move(task)), m_services(services), m_timers(std::move(timers)) {
    // The generation is read when the timer fires, not when it is connected, so this one
    // connection serves every showing of the page.
    connect(m_timers.tick.get(), &LoopTimer::timeout, this, [this] { runTick(m_pollGeneration); });
    connect(m_timers.notice.get(), &LoopTimer::timeout, this, [this] { setSentNotice(false); });
    // The artifact list follows the reader; the seen mark follows the reader and the dictation.
    const auto follow = [this] {
        // Both calls return at once while the page is hidden or when their input is the same as
        // last time, so they can hang on signals that come often.
        refreshArtifacts();
        refreshSeen();
        emit changed();
    };
    connect(&m_services.reader, &TaskReplyReader::detailChanged, this, follow);
    connect(&m_services.reader, &TaskReplyReader::progressChanged, this, follow);
    connect(&m_services.reader, &TaskReplyReader::errorChanged, this, follow);
    connect(&m_services.voice, &ReplyVoice::changed, this, follow);
    // Both stores hold entries of many threads and these signals are not filtered by thread, so
    // changed() may also come for another thread's draft.
    for (ReplyDrafts* drafts : {&m_services.drafts, &m_services.questionDrafts}) {
        connect(drafts, &ReplyDrafts::entriesChanged, this, &TaskReplyPage::changed);
        connect(drafts, &ReplyDrafts::sendingChanged, this, &TaskReplyPage::changed);
        // A delivery in doubt is verified from the ticks.
        connect(drafts, &ReplyDrafts::entriesChanged, this, &TaskReplyPage::aimTick);
    }
    // What the reads are made from moved: the page reads now what a tick would.
    connect(&m_services.reader, &TaskReplyReader::moved, this, &TaskReplyPage::pollNow);
    // An error is one of the reasons to look again by timer. A read that fails between ticks
    // starts the wait, and one that clears its error lets aimTick stop it.
    for (auto failed : {&TaskReplyReader::errorChanged, &TaskReplyReader::progressErrorChanged})
        connect(&m_services.reader, failed, this, &TaskReplyPage::aimTick);
    connect(&m_services.connection, &CodexConnectionMonitor::stateChanged, this, &TaskReplyPage::changed);
    connect(&m_services.connection, &CodexConnectionMonitor::threadIDChanged, this, &TaskReplyPage::changed);
}

// A page destroyed while shown is hidden first. That uses the reader, the voice, the reminders and
// the host, so the services must outlive the page.
TaskReplyPage::~TaskReplyPage() {
    if (m_shown)
        disappear();
}

// This covers the dictation service as a whole, whichever thread it works for; recordingHere
// narrows it to this page.
bool TaskReplyPage::busy() const {
    return m_services.voice.busy();
}

bool TaskReplyPage::recordingHere() const {
    return busy() && m_services.voice.visible() &&
           m_services.voice.replyThreadID() == std::optional<QString>(m_task.id);
}

// The flag is one of the page's own members, passed by reference. Setting the value it already has
// emits nothing.
void TaskReplyPage::setFlag(bool& flag, bool value) {
    if (flag == value)
        return;
    flag = value;
    emit changed();
}

void TaskReplyPage::setEffortSaving(bool saving) {
    setFlag(m_effortSaving, saving);
}

void TaskReplyPage::setSentNotice(bool on) {
    if (m_sentNotice == on)
        return;
    // On a hidden page only the flag is set; appear() then starts the timer, so the 3 s begin when
    // the notice can be seen.
    m_sentNotice = on;
    // Set again while shown, the notice keeps its first 3 s.
    if (on && m_shown)
        m_timers.notice->start(kNotice);
    else if (!on)
        m_timers.notice->stop();
    emit changed();
}

void TaskReplyPage::setQuestionError(std::optional<QString> error) {
    if (m_questionError == error)
        return;
    m_questionError = std::move(error);
    emit changed();
}

// Returns a copy, which stays valid across a wait but not up to date. Code that has waited must
// call this again before it decides anything.
std::optional<ReplyDelivery> TaskReplyPage::storedDelivery(const ReplyDrafts& drafts) const {
    const auto it = drafts.entries().constFind(m_task.id);
    if (it == drafts.entries().constEnd())
        return std::nullopt;
    return it->delivery;
}

// --- Showing and hiding -----------------------------------------------------------------------------------

void TaskReplyPage::appear() {
    // Ignoring a second call keeps lookAt and lookAway paired and stops a second poll start for
    // the same showing.
    if (m_shown)
        return;
    m_shown = true;
    m_services.reminders.lookAt(m_task.id);
    // A fresh ID for each showing. If the page is hidden and shown again while a first read is
    // under way, the old coroutine finds another ID and stops, and only the new one goes on.
    m_pollGeneration = QUuid::createUuid();
    m_editorFocusRequest = QUuid::createUuid();
    if (m_sentNotice)
        m_timers.notice->start(kNotice);
    emit changed();
    // The coroutine runs up to its first real wait and then returns here. Its task object is
    // dropped, which does not end it.
    runPollStart(m_pollGeneration);
    refreshArtifacts();
    refreshSeen();
}

void TaskReplyPage::disappear() {
    if (!m_shown)
        return;
    m_shown = false;
    m_services.reminders.lookAway(m_task.id);
    // pollCurrent is false from here on. m_ticking keeps its value, because a tick that is still
    // waiting comes back and clears it itself.
    m_pollGeneration = QUuid();
    m_pollAgain = false;
    m_waiting = false;
    m_timers.tick->stop();
    m_timers.notice->stop();
    if (m_artifactCancel)
        m_artifactCancel->cancel();
    // With the input forgotten too, the next showing builds the list again even when nothing about
    // the turn has changed.
    m_artifactCancel.reset();
    m_artifactInput.reset();
    // Forgotten so that the next showing reports the displayed result as seen again.
    m_seenKey.reset();
    // The preview shows this page's artifacts only while the page is there; another page's stay.
    const QString prefix = m_services.reader.previewID().toString(QUuid::WithoutBraces).toUpper() + u':';
    // TaskReplyReader::artifactInput builds the owner as preview ID, colon, thread, colon, turn.
    // The prefix therefore matches this reader's list for any turn.
    if (m_services.host.artifactOwner().startsWith(prefix, Qt::CaseInsensitive))
        m_services.host.closePreview();
    m_services.reader.stop();
    // Only a press-and-hold dictation ends with the page. One begun by voiceActivate leaves
    // m_holding false and goes on. Once the flag is cleared, the voiceEnd of the same press does
    // nothing.
    if (m_holding) {
        m_holding = false;
        m_services.voice.cancel();
    }
    emit changed();
}

// --- Polling ----------------------------------------------------------------------------------------------

void TaskReplyPage::pollNow() {
    // A tick under way may have read before what the observer saw: another follows it at once.
    if (m_shown && m_ticking)
        m_pollAgain = true;
    // During the first reads of a showing neither m_ticking nor m_waiting is set, so a call then
    // has no effect.
    if (!m_shown || m_ticking || !m_waiting)
        return;
    m_timers.tick->stop();
    runTick(m_pollGeneration);
}

// Stopping the timer first gives the full kTick from now, because aimTick leaves a running timer
// as it is. m_waiting has to be set before, or aimTick would return at once.
void TaskReplyPage::waitForTick() {
    m_waiting = true;
    m_timers.tick->stop();
    aimTick();
}

// Called again whenever one of the conditions in looksAgain may have changed. A timer already
// running is not restarted, so a burst of signals cannot keep pushing the next tick away.
void TaskReplyPage::aimTick() {
    if (!m_shown || !m_waiting)
        return;
    if (!looksAgain())
        m_timers.tick->stop();
    else if (!m_timers.tick->isActive())
        m_timers.tick->start(kTick);
}

// For example, when changes are told, neither read has an error and no delivery is pending, this
// is false and the timer rests; the next tick then comes from the reader's moved signal. One
// pending delivery in either store is enough to bring the timer back.
bool TaskReplyPage::looksAgain() const {
    const auto inDoubt = [this](const ReplyDrafts& drafts) {
        const std::optional<ReplyDelivery> delivery = storedDelivery(drafts);
        return delivery && delivery->pending();
    };
    const TaskReplyReader& reader = m_services.reader;
    return !reader.changesTold() || reader.error() || reader.progressError() || inDoubt(m_services.drafts) ||
           inDoubt(m_services.questionDrafts);
}

// No revision is passed. It matters only for IfChanged, and the callers here use Retry or Poll,
// which read in any case.
QCoro::Task<void> TaskReplyPage::readDetail(TaskReplyReader::Refresh how) {
    co_await m_services.reader.refresh(m_task.id, std::nullopt, how);
}

// Sets what the next tick compares with. It runs after the reads, so a turn or state already dealt
// with does not count as new.
void TaskReplyPage::remember() {
    const std::optional<CodexProgress>& progress = m_services.reader.progress();
    m_turnSeen = progress ? std::optional<QString>(progress->turnId) : std::nullopt;
    m_stateSeen = progress ? std::optional<QString>(progress->state.word()) : std::nullopt;
    m_nameSeen = observedName();
}

// Empty when the observer does not list the thread, which runTick takes as no rename.
std::optional<QString> TaskReplyPage::observedName() const {
    const CodexTask* task = m_services.tasks.task(m_task.id);
    return task ? std::optional<QString>(task->name) : std::nullopt;
}

QCoro::Task<void> TaskReplyPage::runPollStart(QUuid generation) {
    QPointer<TaskReplyPage> self(this);
    // Opening the page asks for it: a failure's wait does not hold these back.
    co_await m_services.reader.refreshProgress(m_task.id, TaskReplyReader::Refresh::Retry);
    if (!self || !pollCurrent(generation))
        co_return;
    co_await readDetail(TaskReplyReader::Refresh::Retry);
    if (!self || !pollCurrent(generation))
        co_return;
    // The detail was just read, so the timed re-read is 30 s away. Minus infinity makes the first
    // tick check the deliveries whatever the clock says.
    m_nextDetail = Clock::shared().now() + kDetailSeconds;
    m_nextDelivery = -std::numeric_limits<double>::infinity();
    remember();
    waitForTick();
}

QCoro::Task<void> TaskReplyPage::runTick(QUuid generation) {
    // Only one tick runs at a time. A call during another tick ends here, and the running tick
    // arms the next one when it is done.
    if (!pollCurrent(generation) || m_ticking)
        co_return;
    m_ticking = true;
    m_waiting = false;
    QPointer<TaskReplyPage> self(this);
    co_await m_services.reader.refreshProgress(m_task.id);
    if (!self)
        co_return;
    // A tick whose showing has ended skips the reads but still goes on to clear m_ticking below.
    if (pollCurrent(generation)) {
        const std::optional<CodexProgress>& progress = m_services.reader.progress();
        const std::optional<QString> turn =
            progress ? std::optional<QString>(progress->turnId) : std::nullopt;
        const std::optional<QString> state =
            progress ? std::optional<QString>(progress->state.word()) : std::nullopt;
        const bool running = progress && CodexTaskStates::turnOpen(progress->state.parsed());
        // A rename elsewhere (the CLI, the Codex app) shows in the observer's poll, not in the progress.
        const std::optional<QString> name = observedName();
        const std::optional<CodexDetail>& detail = m_services.reader.detail();
        // A rename asks for a new detail only while the detail does not have the name yet. With
        // "A" remembered and "B" observed, a detail named "A" is read again and one named "B" is
        // not.
        const bool renamed = name && name != m_nameSeen && (!detail || detail->name != *name);
        // A new turn, state or name is read at once. Otherwise time alone counts only while the
        // turn is open or the last detail read failed: after a read at 100 s, ticks before 130 s
        // skip the detail, and a finished thread without an error is not read again by time.
        const bool due = turn != m_turnSeen || state != m_stateSeen || renamed ||
                         (Clock::shared().now() >= m_nextDetail && (m_services.reader.error() || running));
        if (due) {
            co_await readDetail(TaskReplyReader::Refresh::Poll);
            if (!self)
                co_return;
            // Counted from the end of the read and set whether or not it succeeded, so a failing
            // detail is not asked for at every tick.
            m_nextDetail = Clock::shared().now() + kDetailSeconds;
        }
        // The page may have been hidden during the detail read, so the generation is checked
        // again. After a check that ends at 200 s, ticks before 215 s leave the deliveries alone.
        if (pollCurrent(generation) && Clock::shared().now() >= m_nextDelivery) {
            co_await m_services.drafts.checkDelivery(m_task.id);
            if (!self)
                co_return;
            co_await m_services.questionDrafts.checkDelivery(m_task.id);
            if (!self)
                co_return;
            m_nextDelivery = Clock::shared().now() + kDeliverySeconds;
        }
    }
    // Reached by outdated ticks as well. If the flag stayed set, no later tick could start.
    m_ticking = false;
    // Shown again meanwhile: a tick of the new showing was skipped while this one ran, so this one arms the next.
    if (!m_shown)
        co_return;
    remember();
    // The request is cleared before the new tick starts, so one that arrives during that tick is
    // kept for the next round. The current generation is passed, not this tick's own, which may be
    // over.
    if (std::exchange(m_pollAgain, false)) {
        runTick(m_pollGeneration);
        co_return;
    }
    waitForTick();
}

// --- Artifacts and the seen mark --------------------------------------------------------------------------

void TaskReplyPage::refreshArtifacts() {
    if (!m_shown)
        return;
    // The input carries the owner key, so a new turn with the same text still counts as different.
    // An equal input keeps the run already started or the list already handed over.
    ReplyArtifactInput input = m_services.reader.artifactInput(m_task.cwd);
    if (m_artifactInput == input)
        return;
    if (m_artifactCancel)
        m_artifactCancel->cancel();
    m_artifactInput = input;
    m_artifactCancel = CodexCancelToken::create();
    runArtifacts(std::move(input), m_artifactCancel);
}

QCoro::Task<void> TaskReplyPage::runArtifacts(ReplyArtifactInput input,
                                              std::shared_ptr<CodexCancelToken> cancellation) {
    QPointer<TaskReplyPage> self(this);
    // Copied before the input is moved into the background call.
    const QString owner = input.owner;
    const QList<ReplyArtifact> artifacts =
        co_await ReplyBackground::artifacts(std::move(input), cancellation);
    // refreshArtifacts cancels the earlier token whenever it starts a newer run, and disappear
    // cancels the last one. A cancelled token therefore marks a list that no longer belongs to
    // what the page shows.
    if (!self || cancellation->isCancelled() || !m_shown)
        co_return;
    m_services.host.updateArtifacts(artifacts, owner);
}

void TaskReplyPage::refreshSeen() {
    if (!m_shown)
        return;
    // There is no key while a dictation into this draft is shown. When it ends, the voice's
    // changed signal leads here again and the result is marked then.
    const std::optional<QString> key =
        recordingHere() ? std::nullopt : m_services.reader.displayedCompletionID();
    if (key == m_seenKey)
        return;
    // An empty key is remembered too, so the same completion counts as new when it shows again.
    m_seenKey = key;
    if (key)
        m_services.reminders.markResultSeen(m_task.id, *key);
}

// --- Sending ----------------------------------------------------------------------------------------------

void TaskReplyPage::sendReply() {
    // m_sendingReply stays set until the reads at the end of runSend are done, so a second press
    // in that time is ignored.
    if (busy() || m_effortSaving || m_sendingReply || !m_services.drafts.canRequestSend(m_task.id))
        return;
    setFlag(m_sendingReply, true);
    runSend();
}

QCoro::Task<void> TaskReplyPage::runSend() {
    QPointer<TaskReplyPage> self(this);
    ReplyDrafts& drafts = m_services.drafts;
    const std::optional<ReplyDelivery> earlier = storedDelivery(drafts);
    // An earlier message whose fate is unknown is checked first; sending at once could deliver the
    // same text twice.
    if (earlier && earlier->pending()) {
        const QString remembered = earlier->request.requestId;
        co_await drafts.checkDelivery(m_task.id);
        if (!self)
            co_return;
        std::optional<ReplyDelivery> now = storedDelivery(drafts);
        // The check found that the earlier message did arrive. That settles this press, and
        // nothing new is sent.
        if (now && now->request.requestId == remembered && stateOf(now) == kConfirmed) {
            setSentNotice(true);
            co_await readDetail(TaskReplyReader::Refresh::Retry);
            if (self)
                setFlag(m_sendingReply, false);
            co_return;
        }
        // The earlier delivery was rejected, replaced or removed in the meantime. The page shows
        // the new state and the user has to press send again.
        if (!now || now->request.requestId != remembered || !now->pending()) {
            setFlag(m_sendingReply, false);
            co_return;
        }
        const bool resend = co_await m_services.host.confirm(
            tx("要重新发送这条消息吗？").displayString(),
            tx("暂时无法确认上次发送的结果。请先查看 Codex：如果已经收到，再次发送会重复；如果没有收到，可以重新发送。")
                .displayString(),
            tx("未收到，重新发送").displayString());
        if (!self)
            co_return;
        // A poll or a dictation ran while the alert was open: only the delivery it asked about is released.
        now = storedDelivery(drafts);
        if (!resend || !now || now->request.requestId != remembered || !now->pending()) {
            setFlag(m_sendingReply, false);
            co_return;
        }
        // Releases the doubtful delivery named by its ID, before send records a new one.
        drafts.confirmNotSent(m_task.id, remembered);
    }
    const std::optional<QString> requestID = co_await drafts.send(m_task.id);
    if (!self)
        co_return;
    if (requestID) {
        afterSettled(drafts, *requestID);
        // Read again after the wait. The notice and the closing of the dictation result depend on
        // a confirmed receipt for exactly this request.
        const std::optional<ReplyDelivery> sent = storedDelivery(drafts);
        if (sent && sent->request.requestId == *requestID && stateOf(sent) == kConfirmed) {
            setSentNotice(true);
            // The voice service is shared, so its result is closed only when it belongs to this
            // thread.
            if (m_services.voice.replyThreadID() == std::optional<QString>(m_task.id) &&
                m_services.voice.showingResult())
                m_services.voice.dismissResult();
        }
    }
    // Both reads follow even when nothing was sent, and the page counts as sending until they are
    // done.
    co_await m_services.reader.refreshProgress(m_task.id, TaskReplyReader::Refresh::Retry);
    if (!self)
        co_return;
    co_await readDetail(TaskReplyReader::Refresh::Retry);
    if (self)
        setFlag(m_sendingReply, false);
}

// Acts on the outcome of the delivery that requestID recorded, never on one that replaced it meanwhile.
void TaskReplyPage::afterSettled(ReplyDrafts& drafts, const QString& requestID) {
    const std::optional<ReplyDelivery> delivery = storedDelivery(drafts);
    if (!delivery || delivery->request.requestId != requestID)
        return;
    // deliveryMessage asks the same monitor whether this thread is ready again and words its
    // advice accordingly.
    if (connectionReason(reasonOf(delivery)))
        m_services.connection.invalidate(m_task.id);
}

QString TaskReplyPage::deliveryMessage(const ReplyDelivery& delivery) const {
    // A send under way comes first, whatever receipt the given delivery has.
    if (m_services.drafts.sending().contains(m_task.id))
        return tx("正在发送…").displayString();
    if (!delivery.receipt || delivery.receipt->state != kRejected)
        return tx("暂未确认是否送达，文字已保留。").displayString();
    // A rejection without a reason gives an empty string here, passes all the comparisons and ends
    // at the general sentence at the bottom.
    const QString reason = delivery.receipt->reason.value_or(QString());
    if (reason == QLatin1String("desktop_incompatible"))
        return tx("未发送：当前 Codex 不支持这次发送。草稿已保留，请回原会话发送。").displayString();
    if (connectionReason(reason)) {
        const CodexConnectionMonitor& connection = m_services.connection;
        // The monitor's state speaks for one thread at a time, so "ready" counts only when that
        // thread is this page's.
        if (connection.threadID() == std::optional<QString>(m_task.id) &&
            connection.state() == QLatin1String("ready"))
            return tx("连接已恢复。上次消息未发送，请点击发送；草稿和附件已保留。").displayString();
        return tx("未发送：请点击打开原会话以恢复 Codex 连接，草稿和附件已保留。不会自动重发。")
            .displayString();
    }
    if (reason == QLatin1String("turn_unavailable"))
        return tx("未发送：会话回合刚发生变化。请刷新后重试，文字和附件已保留。").displayString();
    if (reason == QLatin1String("attachment_unavailable"))
        return tx("未发送：附件已丢失、改变或超出大小限制。请移除后重新粘贴，文字草稿已保留。")
            .displayString();
    return tx("暂时无法发送，文字已保留。请稍后重试。").displayString();
}

// --- Dictation --------------------------------------------------------------------------------------------

void TaskReplyPage::beginVoice() {
    // Taken before the focus request changes and changed() goes out, because the capture depends
    // on which editor has the keyboard at this moment.
    std::optional<ReplyCapture> capture = m_services.host.focusedEditor(m_task.id, m_services.drafts);
    m_editorFocusRequest = QUuid::createUuid();
    emit changed();
    if (!capture) {
        // Dictated text is appended to the stored draft.
        ReplyCapture atEnd;
        atEnd.draft = m_services.drafts.draft(m_task.id);
        // The insertion point is behind the last character with nothing selected: a draft of 5
        // characters gives location 5 and length 0, an empty one 0 and 0.
        atEnd.location = atEnd.draft.text.size();
        atEnd.length = 0;
        capture = std::move(atEnd);
    }
    m_services.voice.begin(*capture);
}

bool TaskReplyPage::voiceStart() {
    // False means that the press was not taken; the voiceEnd that follows it then finds m_holding
    // unset and leaves a dictation begun elsewhere alone.
    if (m_holding || busy())
        return false;
    setFlag(m_holding, true);
    beginVoice();
    return true;
}

void TaskReplyPage::voiceEnd(bool cancelled) {
    if (!m_holding)
        return;
    setFlag(m_holding, false);
    if (cancelled)
        m_services.voice.cancel();
    else
        m_services.voice.endHold();
}

bool TaskReplyPage::voiceActivate() {
    if (busy())
        return false;
    // m_holding stays false here, so neither voiceEnd nor hiding the page stops this dictation.
    beginVoice();
    return true;
}

// --- Question answers -------------------------------------------------------------------------------------

QuestionAnswers TaskReplyPage::selectedAnswers() const {
    // The choices are stored as the text of the question draft and read back against the questions
    // asked now. Without an entry the text is empty.
    const auto it = m_services.questionDrafts.entries().constFind(m_task.id);
    const QString text = it == m_services.questionDrafts.entries().constEnd() ? QString() : it->text;
    return QuestionReply::answers(text, m_services.reader.questions());
}

bool TaskReplyPage::questionsAnswerable() const {
    const QList<CodexQuestion> questions = m_services.reader.questions();
    // all_of is true for an empty list, hence the separate test.
    return !questions.isEmpty() && std::all_of(questions.begin(), questions.end(),
                                               [](const CodexQuestion& q) { return q.supportsReply(); });
}

std::optional<ReplyDelivery> TaskReplyPage::pendingQuestionDelivery() const {
    std::optional<ReplyDelivery> delivery = storedDelivery(m_services.questionDrafts);
    if (!delivery || !delivery->pending())
        return std::nullopt;
    return delivery;
}

bool TaskReplyPage::questionSending() const {
    return m_services.questionDrafts.sending().contains(m_task.id);
}

// While this holds, setAnswer changes nothing, so the stored choices stay those that were sent. A
// pending delivery keeps the lock after the submission itself has ended, until it is settled or
// recovered.
bool TaskReplyPage::questionLocked() const {
    if (m_effortSaving || m_submittingQuestion || m_services.questionDrafts.sending().contains(m_task.id))
        return true;
    const std::optional<ReplyDelivery> delivery = storedDelivery(m_services.questionDrafts);
    return delivery && delivery->pending();
}

bool TaskReplyPage::canSubmitQuestions() const {
    const QList<CodexQuestion> questions = m_services.reader.questions();
    return !questionLocked() && !busy() && m_services.questionDrafts.canSend(m_task.id) &&
           QuestionReply::canSubmit(questions, selectedAnswers());
}

void TaskReplyPage::setAnswer(const QString& answer, const CodexQuestion& question) {
    if (questionLocked())
        return;
    // All answers are decoded, one is set and the whole text is written back, so the choices for
    // the other questions are carried over.
    QuestionAnswers answers = selectedAnswers();
    answers.insert(question.id, answer);
    m_services.questionDrafts.edit(m_task.id, QuestionReply::text(m_services.reader.questions(), answers));
    setQuestionError(std::nullopt);
    emit changed();
}

void TaskReplyPage::submitQuestions() {
    // canSubmit also holds only when every question can be answered here.
    if (!canSubmitQuestions())
        return;
    setFlag(m_submittingQuestion, true);
    setQuestionError(std::nullopt);
    // The questions and the turn are passed as they are now, so runSubmit can tell whether they
    // still stand after its read.
    runSubmit(m_services.reader.questions(), m_services.reader.currentTurnID());
}

QCoro::Task<void> TaskReplyPage::runSubmit(QList<CodexQuestion> questions, QString turnID) {
    QPointer<TaskReplyPage> self(this);
    TaskReplyReader& reader = m_services.reader;
    co_await reader.refreshProgress(m_task.id, TaskReplyReader::Refresh::Retry);
    if (!self)
        co_return;
    // questions() is empty after a failed progress read and when the thread no longer waits. Both
    // count as a change here, so answers are sent only to questions that were just confirmed.
    if (reader.currentTurnID() != turnID || reader.questions() != questions) {
        setQuestionError(tx("问题已变化或暂时无法核对，请查看最新问题。原选择已保留。").displayString());
        setFlag(m_submittingQuestion, false);
        co_return;
    }
    ReplyDrafts& drafts = m_services.questionDrafts;
    // Set for the send alone, while m_submittingQuestion also covers the reads before and after
    // it.
    setFlag(m_answerSending, true);
    const std::optional<QString> requestID = co_await drafts.send(m_task.id, turnID);
    if (!self)
        co_return;
    setFlag(m_answerSending, false);
    const std::optional<ReplyDelivery> delivery = storedDelivery(drafts);
    // Only the delivery this submission recorded speaks for it.
    if (requestID && delivery && delivery->request.requestId == *requestID) {
        afterSettled(drafts, *requestID);
        const QString state = stateOf(delivery);
        // A delivery still without a verdict sets neither notice nor error; it stays pending, and
        // questionLocked keeps the choices fixed.
        if (state == kConfirmed) {
            setSentNotice(true);
        } else if (state == kRejected) {
            setQuestionError(reasonOf(delivery) == QLatin1String("question_changed")
                                 ? tx("问题已变化，请刷新后重新选择。").displayString()
                                 : tx("回答未发送，选择已保留，可重试或回原会话。").displayString());
        }
    }
    co_await reader.refreshProgress(m_task.id, TaskReplyReader::Refresh::Retry);
    if (self)
        setFlag(m_submittingQuestion, false);
}

void TaskReplyPage::recoverQuestionReply(const ReplyDelivery& delivery) {
    // Shares its flag with submitQuestions, so a recovery and a submission cannot overlap.
    if (m_submittingQuestion)
        return;
    setFlag(m_submittingQuestion, true);
    // Only the ID goes into the coroutine, by value, because the delivery is a reference that may
    // not last beyond this call.
    runRecover(delivery.request.requestId);
}

QCoro::Task<void> TaskReplyPage::runRecover(QString requestID) {
    QPointer<TaskReplyPage> self(this);
    // The question may still be open when the page is gone, so the lambda holds the host and not
    // the page. The host has to outlive the question.
    TaskReplyHost* host = &m_services.host;
    co_await m_services.questionDrafts.recoverUnconfirmed(m_task.id, requestID, [host]() -> QCoro::Task<bool> {
        co_return co_await host->confirm(
            tx("恢复这次回答？").displayString(),
            tx("请先查看 Codex。如果已经收到回答，请取消；如果没有收到，可以解除待确认状态，保留原选择并重新作答。此操作不会发送消息。")
                .displayString(),
            tx("未收到，恢复回答").displayString());
    });
    if (!self)
        co_return;
    co_await m_services.reader.refreshProgress(m_task.id, TaskReplyReader::Refresh::Retry);
    if (self)
        setFlag(m_submittingQuestion, false);
}
