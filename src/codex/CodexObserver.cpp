#include "codex/CodexObserver.h"

#include "codex/CodexTaskState.h"
#include "codex/CodexTexts.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/Uuid.h"
#include "platform/codex/CodexAppProcess.h"
#include "platform/codex/CodexLauncher.h"

#include <QCoreApplication>
#include <QPointer>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <utility>

namespace {

LocalizedText updateFailedText() {
    return tx("无法更新 Codex 状态");
}

// A read given by the caller (tests) as bytes, decoded where it comes back.
QCoro::Task<CodexResult<CodexSnapshotRead>> decodedRead(CodexObserver::Read read,
                                                        CodexObserver::Cancellation cancellation) {
    const CodexResult<QByteArray> bytes = co_await read(std::move(cancellation));
    if (!bytes)
        co_return bytes.error();
    co_return CodexSnapshotRead::decode(bytes.value());
}

} // namespace

CodexObserver::CodexObserver(Defaults& defaults, double now, CodexBridge bridge, CodexAppProcess& appProcess,
                             CodexLauncher& launcher, Periods periods, QObject* parent)
    : QObject(parent), m_bridge(std::move(bridge)), m_periods(periods), m_topics(defaults, now, *this),
      m_reminders(defaults, now, *this), m_keeper(m_bridge, appProcess, periods.lookAgainMs),
      m_connection(
          m_bridge, appProcess, m_keeper, [this] { return m_topics.selectedID(); }, periods.connectionMs),
      m_threadReads(m_bridge, m_keeper, appProcess, periods.lookAgainMs),
      m_quotaFreshness(*this, m_keeper, *this), m_sessionOpener(launcher),
      m_readGeneration(QUuid::createUuid()), m_taskPolling(*this, periods.taskPollMs) {
    m_timer.setInterval(m_periods.fullReadMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { refresh(); });
    // The owner's word is heard at once; the period alone would show the change up to taskPollMs late.
    connect(&m_keeper, &CodexReadKeeper::ownerToldOfChange, &m_taskPolling, &CodexTaskPolling::pollNow);
    connect(&m_turnReadings, &CodexTurnReadings::changed, this, [this] {
        if (m_snapshot)
            publishTasks();
    });
    followParts();
}

CodexObserver::~CodexObserver() {
    stop();
}

void CodexObserver::followParts() {
    // What the parts keep besides the snapshot: a change to it outside a merge is merged in at the next answer.
    const auto changed = [this] { m_partsChanged = m_partsChanged || !m_merging; };
    connect(&m_topics, &CodexTopics::topicsChanged, this, changed);
    for (auto signal : {&CodexReminders::remindersChanged, &CodexReminders::pendingCompletionsChanged})
        connect(&m_reminders, signal, this, changed);
    // The error is kept as a text to render, so a language switch re-renders it when it is shown.
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, [this] {
        if (m_error)
            emit errorChanged();
    });
}

CodexObserver& CodexObserver::shared() {
    static CodexObserver* instance = new CodexObserver(
        Defaults::standard(), Clock::shared().now(), CodexBridge{}, CodexAppProcess::shared(),
        CodexLauncher::shared(), Periods{}, QCoreApplication::instance());
    return *instance;
}

CodexObserver::AnswerRead CodexObserver::answerRead(Read read) {
    if (read)
        return [read = std::move(read)](Cancellation cancellation) {
            return decodedRead(read, std::move(cancellation));
        };
    return [this](Cancellation cancellation) {
        return m_keeper.read(CodexReadKeeper::Kind::Full, std::move(cancellation));
    };
}

void CodexObserver::start(Read read) {
    stop();
    m_running = true;
    refresh(std::move(read));
    m_timer.start(m_periods.fullReadMs);
    m_connection.start();
    m_taskPolling.start();
}

void CodexObserver::stop() {
    m_readGeneration = QUuid::createUuid();
    m_running = false;
    m_timer.stop();
    m_quotaFreshness.stop();
    if (m_snapshotCancellation)
        m_snapshotCancellation->cancel();
    m_snapshotCancellation.reset();
    m_snapshotTask.reset();
    setRefreshing(false);
    m_taskPolling.stop();
    m_connection.stop();
    m_keeper.reset();
    m_threadReads.reset();
    m_topics.finishSaving();
}

void CodexObserver::refresh(Read read) {
    if (m_refreshing)
        return;
    startFullRead(answerRead(std::move(read)));
}

void CodexObserver::startFullRead(AnswerRead read) {
    const QUuid generation = m_readGeneration;
    setRefreshing(true);
    auto cancellation = CodexCancelToken::create();
    const quint64 readID = ++m_nextReadID;
    m_snapshotTask = readID;
    m_snapshotCancellation = cancellation;
    runFullRead(std::move(read), generation, readID, std::move(cancellation));
}

void CodexObserver::readPastKept() {
    startFullRead([this](Cancellation cancellation) {
        return m_keeper.read(CodexReadKeeper::Kind::Full, std::move(cancellation), true);
    });
}

QCoro::Task<void> CodexObserver::runFullRead(AnswerRead read, QUuid generation, quint64 readID,
                                             Cancellation cancellation) {
    QPointer<CodexObserver> self(this);
    const CodexResult<CodexSnapshotRead> answer = co_await read(cancellation);
    if (!self)
        co_return;
    bool accepted = false;
    const bool cancelled = cancellation->isCancelled();
    if (!cancelled && m_readGeneration == generation) {
        CodexError failure;
        if (answer.ok()) {
            acceptAnswer(answer.value(), false);
            accepted = true;
        } else {
            failure = answer.error();
        }
        // A failed read leaves a young snapshot in place without an error.
        if (!accepted && !fresh())
            failRead("full read", failure);
        else if (!accepted)
            qCDebug(lcCodex).noquote()
                << "Full read failed while the snapshot is fresh:" << codexErrorKindName(failure.kind)
                << failure.description;
    }
    if (m_readGeneration == generation) {
        m_snapshotTask.reset();
        m_snapshotCancellation.reset();
        setRefreshing(false);
        m_quotaFreshness.fullReadEnded();
    }
    m_readEnds.ended(readID, accepted);
    emit fullReadEnded(readID, accepted);
}

QCoro::Task<bool> CodexObserver::reconnect(Read read) {
    QPointer<CodexObserver> self(this);
    m_connection.reset();
    start(std::move(read));
    const quint64 readID = m_nextReadID;
    if (const std::optional<bool> ended = m_readEnds.endedAs(readID))
        co_return *ended;
    if (!m_snapshotTask)
        co_return false;
    const bool accepted = co_await m_readEnds.waitFor(readID);
    co_return self&& accepted;
}

QCoro::Task<void> CodexObserver::refreshTasks() {
    Cancellation cancellation = CodexCancelToken::create();
    co_await pollTasks(std::move(cancellation));
}

QCoro::Task<void> CodexObserver::pollTasks(Cancellation cancellation) {
    QPointer<CodexObserver> self(this);
    const QUuid generation = m_readGeneration;
    const CodexResult<CodexSnapshotRead> answer =
        co_await m_keeper.read(CodexReadKeeper::Kind::Tasks, cancellation);
    if (!self || (cancellation && cancellation->isCancelled()) || m_readGeneration != generation)
        co_return;
    if (!answer.ok()) {
        if (!answer.error().isCancelled())
            failRead("task poll", answer.error());
        co_return;
    }
    acceptAnswer(answer.value(), true);
}

void CodexObserver::acceptAnswer(const CodexSnapshotRead& next, bool tasksOnly) {
    // A kept time well ahead of now (the wall clock set back, or the bridge's clock ahead) would win every later
    // comparison and freeze the picture: it no longer counts as newer.
    const double futureLimit = Clock::shared().now() + kFutureToleranceSeconds;
    if (!saysTheSame(next, tasksOnly, futureLimit)) {
        acceptSnapshot(next, tasksOnly, futureLimit);
        return;
    }
    // Only the read times move: the merge would publish what is published, and the parts would find nothing to
    // do (they were brought up to date with this very content, fresh and without an error, and nothing of theirs
    // changed since).
    m_snapshot->observedAt = next.snapshot.observedAt;
    if (tasksOnly)
        return;
    // The same figures read again after they lapsed: the headers show them again as they come.
    const double now = Clock::shared().now();
    const double readAt = m_snapshot->limitsObservedAt.value_or(0);
    const bool lapsed = !(now - readAt < kCodexFreshSeconds);
    m_snapshot->limitsObservedAt = next.snapshot.limitsObservedAt.value_or(next.snapshot.observedAt);
    if (lapsed && now - *m_snapshot->limitsObservedAt < kCodexFreshSeconds)
        emit snapshotChanged();
    else if (*m_snapshot->limitsObservedAt != readAt)
        emit quotaReadAgain();
}

bool CodexObserver::saysTheSame(const CodexSnapshotRead& next, bool tasksOnly, double futureLimit) const {
    if (!m_snapshot || m_partsChanged || m_error || !fresh() || next.contentKey.isEmpty() ||
        next.contentKey != m_contentKey)
        return false;
    // The merge would take this answer's threads: it is not older than the snapshot.
    const double observedAt = next.snapshot.observedAt;
    if (observedAt < m_snapshot->observedAt || observedAt > futureLimit)
        return false;
    if (tasksOnly)
        return true;
    // And its limits, which say the same as the snapshot's.
    const double previousLimitsAt = m_snapshot->limitsObservedAt.value_or(0);
    const double limitsAt = next.snapshot.limitsObservedAt.value_or(observedAt);
    return !(previousLimitsAt > limitsAt && previousLimitsAt <= futureLimit) && !next.limitsKey.isEmpty() &&
           next.limitsKey == m_limitsKey;
}

void CodexObserver::acceptSnapshot(const CodexSnapshotRead& read, bool tasksOnly, double futureLimit) {
    const CodexSnapshot& next = read.snapshot;
    const std::optional<CodexSnapshot> previous = m_snapshot;
    const bool keepPrevious =
        previous && previous->observedAt > next.observedAt && previous->observedAt <= futureLimit;
    const CodexSnapshot& base = keepPrevious ? *previous : next;
    // Limits have their own age: a task poll never brings limits, and older limits never replace newer ones (a
    // kept answer's limits are as old as when they were read).
    const CodexSnapshot* source = &next;
    const double previousLimitsAt = previous ? previous->limitsObservedAt.value_or(0) : 0;
    const double nextLimitsAt = next.limitsObservedAt.value_or(next.observedAt);
    if (tasksOnly || (previousLimitsAt > nextLimitsAt && previousLimitsAt <= futureLimit))
        source = previous ? &*previous : nullptr;
    if (!keepPrevious)
        m_contentKey = read.contentKey;
    if (source == &next)
        m_limitsKey = read.limitsKey;
    else if (!source)
        m_limitsKey.clear();
    CodexSnapshot merged;
    merged.observedAt = base.observedAt;
    merged.threads = base.threads;
    merged.hasMore = base.hasMore;
    merged.codexReadState = base.codexReadState;
    if (source) {
        merged.limits = source->limits;
        merged.limitsObservedAt = source->limitsObservedAt.value_or(source->observedAt);
        merged.limitsFromRollouts = source->limitsFromRollouts;
    } else {
        merged.limitsObservedAt = 0;
    }
    m_merging = true;
    setSnapshot(std::move(merged));
    m_loggedFailure.reset();
    setError(std::nullopt);
    m_reminders.collectCompletions();
    m_merging = false;
    m_partsChanged = false;
}

void CodexObserver::setSnapshot(CodexSnapshot snapshot) {
    m_snapshot = std::move(snapshot);
    publishTasks();
}

void CodexObserver::publishTasks() {
    m_tasks.clear();
    m_taskIndex.clear();
    m_tasks.reserve(m_snapshot->threads.size());
    m_taskIndex.reserve(m_snapshot->threads.size());
    for (const CodexTask& task : std::as_const(m_snapshot->threads)) {
        if (task.parentId)
            continue;
        // The first of two threads with one id is the one found, as a search in order would find it.
        if (!m_taskIndex.contains(task.id))
            m_taskIndex.insert(task.id, m_tasks.size());
        m_tasks.append(task);
        // A task waiting on the user, as the page that read it shows.
        if (m_turnReadings.awaitsAnswer(task))
            m_tasks.last().state = CodexTaskState::Waiting;
    }
    m_topics.sourceChanged();
    emit snapshotChanged();
    m_reminders.syncCodexReadState();
    m_topics.reconcile();
    m_reminders.collectCompletions();
}

void CodexObserver::failRead(const char* read, const CodexError& failure) {
    const QString what = codexErrorKindName(failure.kind) + QStringLiteral(": ") + failure.description;
    // A poll that keeps failing the same way logs once, not every few seconds.
    if (m_loggedFailure != what) {
        m_loggedFailure = what;
        qCWarning(lcCodex).noquote() << "Codex" << read << "failed:" << what;
    } else {
        qCDebug(lcCodex).noquote() << "Codex" << read << "failed again:" << what;
    }
    // Codex filling its index is no failure of the read: the island says why it is slow, or why it waits.
    setError(failure.kind == CodexError::Kind::Indexing ? tx("Codex 正在整理会话记录，读取会慢一些")
             : failure.kind == CodexError::Kind::Unindexable
                 ? tx("Codex 尚未整理会话记录，其中有过大的记录；为免占用数 GB 内存，暂不读取")
                 : updateFailedText());
}

void CodexObserver::setError(std::optional<LocalizedText> error) {
    if (m_error == error)
        return;
    m_error = std::move(error);
    emit errorChanged();
}

void CodexObserver::setRefreshing(bool refreshing) {
    if (m_refreshing == refreshing)
        return;
    m_refreshing = refreshing;
    emit refreshingChanged();
}

QString CodexObserver::errorText() const {
    return m_error ? m_error->displayString() : QString();
}

bool CodexObserver::fresh() const {
    // A snapshot from the future is as fresh as one from now, not fresher for longer.
    return m_snapshot && std::max(0.0, Clock::shared().now() - m_snapshot->observedAt) < kFreshSeconds;
}

const CodexTask* CodexObserver::task(const QString& id) const {
    const auto at = m_taskIndex.constFind(id);
    return at == m_taskIndex.constEnd() ? nullptr : &m_tasks.at(*at);
}

CodexStateWord CodexObserver::liveState(const CodexTask& task) const {
    if (m_error || !fresh() || task.syncState)
        return CodexTaskState::Unknown;
    return task.state;
}

std::optional<CodexBucket> CodexObserver::quota() const {
    return m_snapshot ? CodexTexts::quota(*m_snapshot) : std::nullopt;
}

bool CodexObserver::figuresHeld() const {
    return m_snapshot &&
           m_quotaFreshness.holds(m_snapshot->limitsObservedAt.value_or(m_snapshot->observedAt));
}

std::optional<CodexWindow> CodexObserver::window(double minutes) const {
    return m_snapshot ? CodexTexts::window(*m_snapshot, minutes, Clock::shared().now(), figuresHeld())
                      : std::nullopt;
}

QString CodexObserver::summary() const {
    return CodexTexts::summary(m_snapshot, Clock::shared().now(), figuresHeld());
}

QString CodexObserver::workingCountText() const {
    if (!fresh() || m_error)
        return tx("任务状态待更新").displayString();
    int working = 0;
    int waiting = 0;
    int unread = 0;
    int retrying = 0;
    bool unknown = m_topics.error().has_value() || m_snapshot->hasMore;
    for (const CodexTask& task : m_topics.followedTasks()) {
        // liveState() of a fresh picture without an error, read in place: there may be thousands of topics.
        const CodexTaskState state = task.state.parsed();
        if (task.syncState || state == CodexTaskState::Unknown)
            unknown = true;
        else if (state == CodexTaskState::Working)
            ++working;
        else if (state == CodexTaskState::Waiting)
            ++waiting;
        else if (state == CodexTaskState::Retrying)
            ++retrying;
        const CodexTaskState phase = task.lastState ? task.lastState->parsed() : state;
        // A task waiting on the user is counted as such, never as a result to read as well.
        if (phase == CodexTaskState::Finished && state != CodexTaskState::Waiting &&
            m_reminders.hasUnreadResult(task.id, task.turnId))
            ++unread;
    }
    return CodexTexts::taskCountText(working, waiting, unread, unknown, retrying);
}

QString CodexObserver::listText(const CodexTask& task) const {
    if (liveState(task).parsed() == CodexTaskState::Interrupted && m_turnReadings.failure(task))
        return tx("本轮失败").displayString();
    const bool updateFailed = m_error.has_value() || (fresh() && task.syncState == QStringLiteral("error"));
    return CodexTexts::listText(task, liveState(task).parsed(), updateFailed, m_refreshing,
                                m_reminders.hasUnreadResult(task.id, task.turnId));
}
