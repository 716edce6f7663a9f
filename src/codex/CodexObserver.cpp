#include "codex/CodexObserver.h"

#include "codex/CodexTaskState.h"
#include "codex/CodexTexts.h"
#include "platform/Clock.h"
#include "platform/CodexAppProcess.h"
#include "platform/CodexLauncher.h"
#include "platform/Defaults.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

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
    : QObject(parent), m_bridge(std::move(bridge)), m_launcher(launcher), m_periods(periods),
      m_topics(defaults, now, *this), m_reminders(defaults, now, *this),
      m_keeper(m_bridge, appProcess, periods.lookAgainMs),
      m_connection(
          m_bridge, appProcess, m_keeper, [this] { return m_topics.selectedID(); }, periods.connectionMs),
      m_threadReads(m_bridge, m_keeper, appProcess, periods.lookAgainMs),
      m_readGeneration(QUuid::createUuid()) {
    m_quotaTimer.setSingleShot(true);
    // The timer runs on the monotonic clock and the figures' age on the wall clock: early by a hair, it aims
    // again.
    connect(&m_quotaTimer, &QTimer::timeout, this, [this] {
        if (quotaOld())
            readQuota(QuotaRead::IfOld);
        else
            armQuotaRead();
    });
    m_timer.setInterval(m_periods.fullReadMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { refresh(); });
    m_progressTimer.setSingleShot(true);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { runTaskPoll(m_readGeneration); });
    // The owner's word is heard at once; the period alone would show the change up to taskPollMs late.
    connect(&m_keeper, &CodexReadKeeper::ownerToldOfChange, this, &CodexObserver::pollTasksNow);
    republishParts();
}

CodexObserver::~CodexObserver() {
    stop();
    for (ReadWaiter& waiter : m_readWaiters) {
        waiter.accepted.addResult(false);
        waiter.accepted.finish();
    }
}

void CodexObserver::republishParts() {
    // What the parts keep besides the snapshot: a change to it outside a merge is merged in at the next answer.
    for (auto signal : {&CodexTopics::topicsChanged})
        connect(&m_topics, signal, this, [this] { m_partsChanged = m_partsChanged || !m_merging; });
    for (auto signal : {&CodexReminders::remindersChanged, &CodexReminders::pendingCompletionsChanged})
        connect(&m_reminders, signal, this, [this] { m_partsChanged = m_partsChanged || !m_merging; });
    connect(&m_topics, &CodexTopics::topicsChanged, this, &CodexObserver::topicsChanged);
    connect(&m_reminders, &CodexReminders::remindersChanged, this, &CodexObserver::remindersChanged);
    connect(&m_reminders, &CodexReminders::pendingCompletionsChanged, this,
            &CodexObserver::pendingCompletionsChanged);
    connect(&m_connection, &CodexConnectionMonitor::threadIDChanged, this,
            &CodexObserver::connectionThreadIDChanged);
    connect(&m_connection, &CodexConnectionMonitor::stateChanged, this,
            &CodexObserver::connectionStateChanged);
    connect(&m_connection, &CodexConnectionMonitor::checkingChanged, this,
            &CodexObserver::checkingConnectionChanged);
    // Errors are kept as texts to render, so a language switch re-renders each error that is shown.
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, [this] {
        if (m_error)
            emit errorChanged();
        if (m_topics.error())
            emit topicErrorChanged();
        if (m_reminders.error())
            emit reminderErrorChanged();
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
    m_progressCancellation = CodexCancelToken::create();
    m_progressTimer.start(m_periods.taskPollMs);
}

void CodexObserver::stop() {
    m_readGeneration = QUuid::createUuid();
    m_running = false;
    m_timer.stop();
    m_quotaTimer.stop();
    m_quotaReading = false;
    if (m_quotaWanted) {
        m_quotaWanted = false;
        emit readingQuotaChanged();
    }
    if (m_snapshotCancellation)
        m_snapshotCancellation->cancel();
    m_snapshotCancellation.reset();
    m_snapshotTask.reset();
    setRefreshing(false);
    m_progressTimer.stop();
    if (m_progressCancellation)
        m_progressCancellation->cancel();
    m_progressCancellation.reset();
    m_taskPolling = false;
    m_pollAgain = false;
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

qint64 CodexObserver::quotaLeftMs() const {
    if (!m_snapshot)
        return -1;
    // By the clock the figures are shown by (window()).
    ClockReading now;
    now.wallMs = qint64(Clock::shared().now() * 1000.0);
    return CodexReadKeeper::quotaBoundMs(*m_snapshot, now);
}

bool CodexObserver::quotaOld() const {
    return quotaLeftMs() == 0;
}

void CodexObserver::setQuotaShown(bool shown) {
    if (shown == m_quotaShown)
        return;
    m_quotaShown = shown;
    m_keeper.setQuotaShown(shown);
    // Back on screen (the island shown again, the user back) on figures that lapsed meanwhile.
    if (shown && quotaOld())
        readQuota(QuotaRead::IfOld);
    armQuotaRead();
}

void CodexObserver::readQuota(QuotaRead how) {
    if (how == QuotaRead::IfOld && !quotaOld())
        return;
    m_quotaAskedAt = Clock::shared().now();
    if (!m_quotaWanted) {
        m_quotaWanted = true;
        emit readingQuotaChanged();
    }
    // A read under way may give a kept answer: the figures' own read follows it.
    if (!m_refreshing)
        startQuotaRead();
}

void CodexObserver::startQuotaRead() {
    m_quotaReading = true;
    m_quotaReadAt = Clock::shared().monotonic();
    m_quotaTimer.stop();
    startFullRead([this](Cancellation cancellation) {
        return m_keeper.read(CodexReadKeeper::Kind::Full, std::move(cancellation), true);
    });
}

void CodexObserver::settleQuotaRead(bool wasQuotaRead) {
    if (m_quotaWanted) {
        const double limitsAt = m_snapshot ? m_snapshot->limitsObservedAt.value_or(0) : 0;
        if (!wasQuotaRead && limitsAt < m_quotaAskedAt) {
            startQuotaRead();
            return;
        }
        m_quotaWanted = false;
        emit readingQuotaChanged();
    }
    armQuotaRead();
}

void CodexObserver::armQuotaRead() {
    const qint64 bound = quotaLeftMs();
    if (!m_running || !m_quotaShown || bound < 0 || m_quotaWanted) {
        m_quotaTimer.stop();
        return;
    }
    // Figures still old after their own read (it failed, or brought none younger): the next waits kQuotaMs
    // after it began.
    const double sinceRead = (Clock::shared().monotonic() - m_quotaReadAt) * 1000.0;
    const double wait = bound > 0 ? double(bound) : double(CodexReadKeeper::kQuotaMs) - sinceRead;
    m_quotaTimer.start(int(std::clamp(wait, 0.0, double(CodexReadKeeper::kQuotaMs))));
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
        const bool wasQuotaRead = std::exchange(m_quotaReading, false);
        settleQuotaRead(wasQuotaRead);
    }
    m_lastEndedRead = readID;
    m_lastEndedAccepted = accepted;
    for (auto it = m_readWaiters.begin(); it != m_readWaiters.end();) {
        if (it->readID != readID) {
            ++it;
            continue;
        }
        it->accepted.addResult(accepted);
        it->accepted.finish();
        it = m_readWaiters.erase(it);
    }
    emit fullReadEnded(readID, accepted);
}

QCoro::Task<bool> CodexObserver::reconnect(Read read) {
    QPointer<CodexObserver> self(this);
    m_connection.reset();
    start(std::move(read));
    const quint64 readID = m_nextReadID;
    if (m_lastEndedRead == readID)
        co_return m_lastEndedAccepted;
    if (!m_snapshotTask)
        co_return false;
    ReadWaiter waiter;
    waiter.readID = readID;
    waiter.accepted.start();
    const QFuture<bool> ended = waiter.accepted.future();
    m_readWaiters.push_back(std::move(waiter));
    const bool accepted = co_await ended;
    co_return self&& accepted;
}

QCoro::Task<void> CodexObserver::refreshTasks() {
    Cancellation cancellation = CodexCancelToken::create();
    co_await refreshTasksWith(std::move(cancellation));
}

void CodexObserver::pollTasksNow() {
    if (!m_running)
        return;
    // The poll under way may have read before the change: one more follows it.
    if (m_taskPolling) {
        m_pollAgain = true;
        return;
    }
    m_progressTimer.stop();
    runTaskPoll(m_readGeneration);
}

QCoro::Task<void> CodexObserver::runTaskPoll(QUuid generation) {
    QPointer<CodexObserver> self(this);
    m_taskPolling = true;
    m_pollAgain = false;
    Cancellation cancellation = m_progressCancellation;
    co_await refreshTasksWith(std::move(cancellation));
    if (!self || !m_running || m_readGeneration != generation)
        co_return;
    m_taskPolling = false;
    if (m_pollAgain) {
        runTaskPoll(generation);
        co_return;
    }
    // The next poll is timed from the end of this one, so polls never overlap.
    m_progressTimer.start(m_periods.taskPollMs);
}

QCoro::Task<void> CodexObserver::refreshTasksWith(Cancellation cancellation) {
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
    const bool lapsed = !(now - m_snapshot->limitsObservedAt.value_or(0) < kCodexFreshSeconds);
    m_snapshot->limitsObservedAt = next.snapshot.limitsObservedAt.value_or(next.snapshot.observedAt);
    if (lapsed && now - *m_snapshot->limitsObservedAt < kCodexFreshSeconds)
        emit snapshotChanged();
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
        if (m_turnReadings.isEmpty())
            continue;
        // A finished turn whose question waits for the user's answer is a task waiting on the user, as the
        // page that read it shows: never a result to remind of.
        const auto reading = m_turnReadings.constFind(task.id);
        if (reading != m_turnReadings.constEnd() && reading->awaitsAnswer && task.turnId == reading->turnId &&
            task.state.parsed() == CodexTaskState::Finished)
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

void CodexObserver::open(const CodexTask& task) {
    if (!isStrictUuid(task.id))
        return;
    const std::optional<QString> cwd = task.cwd.isEmpty() ? std::nullopt : std::optional<QString>(task.cwd);
    if (m_openError) {
        m_openError.reset();
        m_openErrorThread.clear();
        emit openErrorChanged();
    }
    runOpen(task.id, cwd);
}

QCoro::Task<void> CodexObserver::runOpen(QString threadID, std::optional<QString> cwd) {
    QPointer<CodexObserver> self(this);
    const bool opened = co_await m_launcher.openThread(threadID, cwd);
    if (!self || opened)
        co_return;
    qCWarning(lcCodex) << "A Codex session could not be opened";
    self->m_openError = tx("无法打开对应 Codex 会话");
    self->m_openErrorThread = threadID;
    emit self->openErrorChanged();
}

QString CodexObserver::errorText() const {
    return m_error ? m_error->displayString() : QString();
}

QString CodexObserver::topicErrorText() const {
    return topicError() ? topicError()->displayString() : QString();
}

QString CodexObserver::reminderErrorText() const {
    return reminderError() ? reminderError()->displayString() : QString();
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

std::optional<CodexWindow> CodexObserver::window(double minutes) const {
    return m_snapshot ? CodexTexts::window(*m_snapshot, minutes, Clock::shared().now()) : std::nullopt;
}

QString CodexObserver::summary() const {
    return CodexTexts::summary(m_snapshot, Clock::shared().now());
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

void CodexObserver::noteTurnReading(const QString& threadID, std::optional<CodexTurnReading> reading) {
    const auto known = m_turnReadings.constFind(threadID);
    const std::optional<CodexTurnReading> before =
        known == m_turnReadings.constEnd() ? std::nullopt : std::optional<CodexTurnReading>(*known);
    if (before == reading)
        return;
    if (reading)
        m_turnReadings.insert(threadID, *reading);
    else
        m_turnReadings.remove(threadID);
    if (m_snapshot)
        publishTasks();
}

std::optional<QString> CodexObserver::turnFailure(const CodexTask& task) const {
    if (task.state.parsed() != CodexTaskState::Interrupted || !task.turnId)
        return std::nullopt;
    // The poll's record says so; the page's read of the thread may have said it before the next poll.
    if (task.failureReason)
        return task.failureReason;
    const auto reading = m_turnReadings.constFind(task.id);
    if (reading == m_turnReadings.constEnd() || reading->turnId != *task.turnId)
        return std::nullopt;
    return reading->failure;
}

QString CodexObserver::listText(const CodexTask& task) const {
    if (liveState(task).parsed() == CodexTaskState::Interrupted && turnFailure(task))
        return tx("本轮失败").displayString();
    const bool updateFailed = m_error.has_value() || (fresh() && task.syncState == QStringLiteral("error"));
    return CodexTexts::listText(task, liveState(task).parsed(), updateFailed, m_refreshing,
                                m_reminders.hasUnreadResult(task.id, task.turnId));
}
