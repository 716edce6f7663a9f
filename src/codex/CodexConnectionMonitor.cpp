/*
 * Tracks whether the selected thread can be reached through the Codex app, using a single-shot
 * timer that each finished pass sets anew. A pass looks up the app's process, inspects the
 * connection if that is due, and then aim() picks the next wait or none. The keeper's signals and
 * followSelection() bring a pass forward through passSoon(). A thread stamp that held through an
 * inspection lets "ready" stand without being asked again. Each stop() changes the generation, by
 * which a suspended pass learns that it has been abandoned.
 */
#include "codex/CodexConnectionMonitor.h"

#include "codex/CodexThreadCalls.h"
#include "platform/Clock.h"
#include "platform/CodexAppProcess.h"
#include "platform/Log.h"
#include "platform/PoolJob.h"
#include "platform/Uuid.h"

#include <QPointer>

#include <algorithm>

CodexConnectionMonitor::CodexConnectionMonitor(CodexBridge bridge, CodexAppProcess& appProcess,
                                               const CodexReadKeeper& keeper, SelectedThread selected,
                                               int intervalMs, QObject* parent)
    : QObject(parent), m_bridge(std::move(bridge)), m_appProcess(appProcess), m_keeper(keeper),
      m_selected(std::move(selected)), m_intervalMs(intervalMs), m_generation(QUuid::createUuid()),
      m_state(QStringLiteral("desktop_unavailable")) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { pass(); });
    // One thread, so process lookups never run side by side.
    m_processPool.setMaxThreadCount(1);
    // What tells that the app, or what the owner's watch vouches for, may have changed.
    for (auto told : {&CodexReadKeeper::ownerSocketMoved, &CodexReadKeeper::ownerToldOfChange,
                      &CodexReadKeeper::threadStampsChanged})
        connect(&m_keeper, told, this, &CodexConnectionMonitor::passSoon);
}

// Waits for a lookup still on the pool, since it uses the app process object through a bare
// pointer.
CodexConnectionMonitor::~CodexConnectionMonitor() {
    stop();
    m_processPool.waitForDone();
}

// Stopping first makes a repeated start harmless: the earlier pass is abandoned and its token
// cancelled. The new token is needed because a cancelled one stays cancelled. The first pass comes
// from the event loop, not from inside this call.
void CodexConnectionMonitor::start() {
    stop();
    m_running = true;
    m_cancellation = CodexCancelToken::create();
    m_timer.start(0);
}

void CodexConnectionMonitor::stop() {
    // Changed before the token is cancelled, so whatever resumes because of the cancel already
    // finds itself outdated.
    m_generation = QUuid::createUuid();
    m_running = false;
    // Cleared here because an abandoned pass returns without touching it; left set, it would make
    // passSoon() wait for a pass that never ends.
    m_passing = false;
    m_passAgain = false;
    m_timer.stop();
    if (m_cancellation)
        m_cancellation->cancel();
    m_cancellation.reset();
    setChecking(false);
}

// Forgets the last verdict but keeps the thread and process, and starts no pass itself.
void CodexConnectionMonitor::reset() {
    m_checkedAt = kDistantPast;
    m_readyStamp.reset();
    setState(QStringLiteral("desktop_unavailable"));
}

// Compares with the selection the latest pass saw, so a repeated notice of the same thread costs
// nothing.
void CodexConnectionMonitor::followSelection() {
    const std::optional<QString> selected = m_selected ? m_selected() : std::nullopt;
    if (selected != m_selectedSeen)
        passSoon();
}

void CodexConnectionMonitor::passSoon() {
    if (!m_running)
        return;
    if (m_passing) {
        // However many requests arrive during a pass, they lead to one more pass after it.
        m_passAgain = true;
        return;
    }
    m_timer.start(0);
}

// Sets the wait after a pass. With an app process, a state other than "ready" is asked again after
// the interval; without one, only while the keeper's ownerComingTold() is false. Otherwise the
// timer rests or waits for the recheck.
void CodexConnectionMonitor::aim() {
    const bool unsettled = m_selectedSeen && m_threadID == m_selectedSeen &&
                           (m_processID ? m_state != QLatin1String("ready") : !m_keeper.ownerComingTold());
    // Nothing is selected, or the selected id was refused as no UUID and never became m_threadID.
    // Asking again would not help, so the next pass has to come from passSoon().
    if (!m_selectedSeen || m_threadID != m_selectedSeen) {
        m_timer.stop();
    } else if (unsettled) {
        m_timer.start(m_intervalMs);
    } else if (!m_processID || (m_readyStamp && m_readyStamp == m_keeper.threadStamp(*m_threadID))) {
        // Either the keeper will tell when there is news, or the unchanged stamp still vouches for
        // "ready".
        m_timer.stop();
    } else {
        // "ready", asked again once the 15 s are up.
        const double left = kReadyRecheckSeconds - (Clock::shared().now() - m_checkedAt);
        // Checked 4 s ago, 11 s are left, so the timer gets 11000 ms. An overdue check gives 0,
        // and a clock set back cannot stretch the wait beyond the full period.
        m_timer.start(int(std::clamp(left * 1000.0, 0.0, kReadyRecheckSeconds * 1000.0)));
    }
}

// The closure copies the bridge and the token instead of holding this monitor.
CodexConnectionMonitor::Inspect CodexConnectionMonitor::inspectWith(CodexCancellation cancellation) const {
    return [bridge = m_bridge, cancellation](QString threadID) {
        return CodexThreadCalls::inspectConnection(bridge, std::move(threadID), cancellation);
    };
}

QCoro::Task<void> CodexConnectionMonitor::pass() {
    QPointer<CodexConnectionMonitor> self(this);
    const QUuid generation = m_generation;
    m_passing = true;
    // Cleared before the selection is read, so a request that arrives from here on is not lost.
    m_passAgain = false;
    m_selectedSeen = m_selected ? m_selected() : std::nullopt;
    if (const std::optional<QString> selected = m_selectedSeen) {
        CodexAppProcess* appProcess = &m_appProcess;
        PoolJob<std::optional<pid_t>> lookup(m_processPool,
                                             [appProcess] { return appProcess->runningProcess(); });
        const std::optional<pid_t> processID = co_await lookup;
        // The flags are left alone on this return: stop() has already reset them, and a newer pass
        // may be using them.
        if (!self || m_generation != generation)
            co_return;
        CodexCancellation cancellation = m_cancellation;
        // Named, not a temporary: GCC 12 mishandles temporaries with captures inside a co_await expression.
        Inspect inspect = inspectWith(cancellation);
        co_await recoverWith(*selected, processID, std::move(inspect), std::move(cancellation));
        if (!self || m_generation != generation)
            co_return;
    }
    m_passing = false;
    // A request made during the pass goes before the wait aim() would choose.
    if (m_running && m_passAgain)
        m_timer.start(0);
    else if (m_running)
        aim();
    emit passEnded();
}

// A recovery outside the timed passes; with no token, stop() discards its result through the
// generation alone.
QCoro::Task<void> CodexConnectionMonitor::recover(QString threadID, std::optional<pid_t> processID,
                                                  Inspect inspect) {
    if (!inspect)
        inspect = inspectWith(nullptr);
    co_await recoverWith(std::move(threadID), processID, std::move(inspect), nullptr);
}

QCoro::Task<void> CodexConnectionMonitor::recoverWith(QString threadID, std::optional<pid_t> processID,
                                                      Inspect inspect, CodexCancellation cancellation) {
    if (!isStrictUuid(threadID))
        co_return;
    // A verdict holds for one process and thread only, so a change of either drops the state, the
    // check time and the stamp.
    if (m_processID != processID || m_threadID != threadID) {
        m_processID = processID;
        setThreadID(threadID);
        setState(QStringLiteral("desktop_unavailable"));
        m_checkedAt = kDistantPast;
        m_readyStamp.reset();
    }
    if (!processID || m_checking)
        co_return;
    // "ready" is trusted while it is recent or its stamp is unchanged. The test for a stamp comes
    // first because two missing stamps would compare equal and vouch for nothing.
    if (m_state == QLatin1String("ready") &&
        (Clock::shared().now() - m_checkedAt < kReadyRecheckSeconds ||
         (m_readyStamp && m_readyStamp == m_keeper.threadStamp(threadID))))
        co_return;
    // Taken before the inspection: if it differs afterwards, "ready" is still shown but rests on
    // the recheck period alone.
    const std::optional<QByteArray> stampBefore = m_keeper.threadStamp(threadID);
    QPointer<CodexConnectionMonitor> self(this);
    const QUuid generation = m_generation;
    setChecking(true);
    if (m_state != QLatin1String("ready"))
        setState(QStringLiteral("recovering"));
    const CodexResult<QString> result = co_await inspect(threadID);
    if (!self)
        co_return;
    // An answer counts only if the flow, generation, process and thread are those it was asked
    // for.
    const bool counts = !(cancellation && cancellation->isCancelled()) && m_generation == generation &&
                        m_processID && m_processID == processID && m_threadID && *m_threadID == threadID;
    if (counts) {
        if (result.ok()) {
            m_checkedAt = Clock::shared().now();
            // Vouched for only when the watch's word held through the whole inspection.
            m_readyStamp = result.value() == QLatin1String("ready") && stampBefore &&
                                   stampBefore == m_keeper.threadStamp(threadID)
                               ? stampBefore
                               : std::nullopt;
            setState(result.value());
        } else {
            // Asked every few seconds: kept to the debug log.
            qCDebug(lcCodex).noquote()
                << "Connection inspection failed:" << codexErrorKindName(result.error().kind)
                << result.error().description;
            m_readyStamp.reset();
            setState(QStringLiteral("desktop_unavailable"));
        }
    }
    // After a stop() the flag was already cleared and may since have been set by a newer
    // inspection.
    if (m_generation == generation)
        setChecking(false);
}

// Withdraws the verdict for the thread shown, stamp included, as a matching stamp would otherwise
// go on vouching for a later "ready".
void CodexConnectionMonitor::invalidate(const QString& threadID) {
    if (!m_threadID || *m_threadID != threadID)
        return;
    m_readyStamp.reset();
    setState(QStringLiteral("desktop_unavailable"));
    m_checkedAt = kDistantPast;
}

void CodexConnectionMonitor::setThreadID(std::optional<QString> id) {
    if (m_threadID == id)
        return;
    m_threadID = std::move(id);
    emit threadIDChanged();
}

void CodexConnectionMonitor::setState(const QString& state) {
    if (m_state == state)
        return;
    // Assigned before the signal, so slots read the new state.
    m_state = state;
    emit stateChanged();
}

void CodexConnectionMonitor::setChecking(bool checking) {
    if (m_checking == checking)
        return;
    m_checking = checking;
    emit checkingChanged();
}
