#include "codex/CodexObserver.h"

#include "l10n/Localization.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/UrlOpener.h"
#include "platform/Uuid.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <qcoro/qcorosignal.h>

namespace {

QString updateFailedText() {
    return tx("无法更新 Codex 状态").displayString();
}

QStringList tasksArguments() {
    return QStringList{QStringLiteral("--tasks")};
}

QCoro::Task<CodexResult<QByteArray>> bridgeFullRead(CodexObserver::Cancellation cancellation) {
    co_return co_await CodexObserver::readSnapshot(QStringList(), std::nullopt, true, std::nullopt,
                                                   std::move(cancellation));
}

std::optional<QString>& bridgeForTesting() {
    static std::optional<QString> executable;
    return executable;
}

} // namespace

void CodexObserver::setBridgeForTesting(std::optional<QString> executable) {
    bridgeForTesting() = std::move(executable);
}

QCoro::Task<CodexResult<QByteArray>>
CodexObserver::readSnapshot(QStringList arguments, std::optional<QByteArray> input, bool cancellable,
                            std::optional<QString> helperOverride, Cancellation cancellation) {
    if (!helperOverride)
        helperOverride = bridgeForTesting();
    return CodexBridgeRunner::readSnapshot(std::move(arguments), std::move(input), cancellable,
                                           std::move(helperOverride), std::move(cancellation));
}

CodexObserver::CodexObserver(Defaults& defaults, double now, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_readGeneration(QUuid::createUuid()),
      m_connectionState(QStringLiteral("desktop_unavailable")) {
    m_timer.setInterval(m_fullReadMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { refresh(); });
    m_progressTimer.setSingleShot(true);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] { runTaskPoll(m_readGeneration); });
    m_connectionTimer.setSingleShot(true);
    connect(&m_connectionTimer, &QTimer::timeout, this, [this] { connectionPass(); });
    m_processPool.setMaxThreadCount(1);

    loadTopics(now);
    loadReminders(now);
    saveTopics();
}

CodexObserver::~CodexObserver() {
    stop();
    m_processPool.waitForDone();
}

CodexObserver& CodexObserver::shared() {
    static CodexObserver* instance =
        new CodexObserver(Defaults::standard(), Clock::shared().now(), QCoreApplication::instance());
    return *instance;
}

CodexObserver::Read CodexObserver::defaultRead() {
    return &bridgeFullRead;
}

void CodexObserver::setIntervals(int fullReadMs, int taskPollMs, int connectionMs) {
    m_fullReadMs = fullReadMs;
    m_taskPollMs = taskPollMs;
    m_connectionMs = connectionMs;
    m_timer.setInterval(fullReadMs);
}

void CodexObserver::start(Read read) {
    stop();
    m_running = true;
    refresh(std::move(read));
    m_timer.start(m_fullReadMs);
    m_connectionCancellation = CodexCancelToken::create();
    scheduleConnectionPass(0);
    m_progressCancellation = CodexCancelToken::create();
    m_progressTimer.start(m_taskPollMs);
}

void CodexObserver::stop() {
    m_readGeneration = QUuid::createUuid();
    m_running = false;
    m_timer.stop();
    if (m_snapshotCancellation)
        m_snapshotCancellation->cancel();
    m_snapshotCancellation.reset();
    m_snapshotTask.reset();
    setRefreshing(false);
    m_progressTimer.stop();
    if (m_progressCancellation)
        m_progressCancellation->cancel();
    m_progressCancellation.reset();
    m_connectionTimer.stop();
    if (m_connectionCancellation)
        m_connectionCancellation->cancel();
    m_connectionCancellation.reset();
    setCheckingConnection(false);
}

void CodexObserver::refresh(Read read) {
    if (m_refreshing)
        return;
    const QUuid generation = m_readGeneration;
    setRefreshing(true);
    auto cancellation = CodexCancelToken::create();
    const quint64 readID = ++m_nextReadID;
    m_snapshotTask = readID;
    m_snapshotCancellation = cancellation;
    runFullRead(std::move(read), generation, readID, std::move(cancellation));
}

QCoro::Task<void> CodexObserver::runFullRead(Read read, QUuid generation, quint64 readID,
                                             Cancellation cancellation) {
    QPointer<CodexObserver> self(this);
    const CodexResult<QByteArray> bytes = co_await read(cancellation);
    if (!self)
        co_return;
    bool accepted = false;
    const bool cancelled = cancellation->isCancelled();
    if (!cancelled && m_readGeneration == generation) {
        if (bytes.ok()) {
            const CodexResult<CodexSnapshot> snapshot = CodexSnapshot::fromJsonBytes(bytes.value());
            if (snapshot.ok()) {
                acceptSnapshot(snapshot.value(), false);
                accepted = true;
            }
        }
        // A failed read leaves a young snapshot in place without an error.
        if (!accepted && !fresh())
            setError(updateFailedText());
    }
    if (m_readGeneration == generation) {
        m_snapshotTask.reset();
        m_snapshotCancellation.reset();
        setRefreshing(false);
    }
    m_lastEndedRead = readID;
    m_lastEndedAccepted = accepted;
    emit fullReadEnded(readID, accepted);
}

QCoro::Task<bool> CodexObserver::reconnect(Read read) {
    QPointer<CodexObserver> self(this);
    m_connectionCheckedAt = kDistantPast;
    setConnectionState(QStringLiteral("desktop_unavailable"));
    start(std::move(read));
    const quint64 readID = m_nextReadID;
    if (m_lastEndedRead == readID)
        co_return m_lastEndedAccepted;
    if (!m_snapshotTask)
        co_return false;
    for (;;) {
        const auto [endedID, accepted] = co_await qCoro(this, &CodexObserver::fullReadEnded);
        if (!self)
            co_return false;
        if (endedID == readID)
            co_return accepted;
    }
}

QCoro::Task<void> CodexObserver::refreshTasks(std::optional<QString> helperOverride) {
    Cancellation cancellation = CodexCancelToken::create();
    co_await refreshTasksWith(std::move(helperOverride), std::move(cancellation));
}

QCoro::Task<void> CodexObserver::runTaskPoll(QUuid generation) {
    QPointer<CodexObserver> self(this);
    Cancellation cancellation = m_progressCancellation;
    co_await refreshTasksWith(std::nullopt, std::move(cancellation));
    // The next poll is timed from the end of this one, so polls never overlap.
    if (self && m_running && m_readGeneration == generation)
        m_progressTimer.start(m_taskPollMs);
}

QCoro::Task<void> CodexObserver::refreshTasksWith(std::optional<QString> helperOverride,
                                                  Cancellation cancellation) {
    QPointer<CodexObserver> self(this);
    const QUuid generation = m_readGeneration;
    const CodexResult<QByteArray> bytes =
        co_await readSnapshot(tasksArguments(), std::nullopt, true, std::move(helperOverride), cancellation);
    if (!self || (cancellation && cancellation->isCancelled()) || m_readGeneration != generation)
        co_return;
    if (!bytes.ok()) {
        if (!bytes.error().isCancelled())
            setError(updateFailedText());
        co_return;
    }
    const CodexResult<CodexSnapshot> snapshot = CodexSnapshot::fromJsonBytes(bytes.value());
    if (!snapshot.ok()) {
        setError(updateFailedText());
        co_return;
    }
    acceptSnapshot(snapshot.value(), true);
}

void CodexObserver::acceptSnapshot(const CodexSnapshot& next, bool tasksOnly) {
    const std::optional<CodexSnapshot> previous = m_snapshot;
    const CodexSnapshot& base = previous && previous->observedAt > next.observedAt ? *previous : next;
    // Limits have their own age: a task poll never brings limits, and older limits never replace newer ones.
    const CodexSnapshot* source = &next;
    const double previousLimitsAt = previous ? previous->limitsObservedAt.value_or(0) : 0;
    if (tasksOnly || previousLimitsAt > next.observedAt)
        source = previous ? &*previous : nullptr;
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
    setSnapshot(std::move(merged));
    setError(std::nullopt);
    collectCompletions();
}

void CodexObserver::setSnapshot(CodexSnapshot snapshot) {
    m_snapshot = std::move(snapshot);
    emit snapshotChanged();
    syncCodexReadState();
    reconcileTopics();
    collectCompletions();
}

void CodexObserver::setError(std::optional<QString> error) {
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
    const QUrl url(QStringLiteral("codex://threads/") + task.id, QUrl::StrictMode);
    if (!url.isValid())
        return;
    if (!UrlOpener::shared().openUrl(url))
        setError(tx("无法打开对应 Codex 会话").displayString());
}
