/*
 * Keeps the observer's connection state for the selected thread by asking the bridge in repeated
 * passes. A pass looks up the Codex app's process on a pool thread, then lets
 * recoverConnectionWith() decide whether an inspection is due and publish its outcome. Each wait
 * may outlast the selection, the read generation or the observer itself, so these are compared
 * again before a result is used. The setters signal real changes only.
 */
#include "codex/CodexObserver.h"

#include "platform/Clock.h"
#include "platform/CodexAppProcess.h"
#include "platform/Uuid.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace {

QStringList connectionArguments(const QString& threadID) {
    return QStringList{QStringLiteral("--connection"), threadID};
}

// The closure holds its own share of the token, so the inspection can still be cancelled after the
// observer has taken another one.
CodexObserver::Inspect inspectWith(CodexObserver::Cancellation cancellation) {
    return [cancellation](QString threadID) {
        return CodexObserver::inspectConnection(std::move(threadID), cancellation);
    };
}

// The states the bridge may report. "recovering" is not among them: it is set only here in the
// app, while an inspection runs.
bool isConnectionState(const QString& state) {
    return state == QLatin1String("ready") || state == QLatin1String("owner_unavailable") ||
           state == QLatin1String("desktop_unavailable");
}

} // namespace

// Returns the state the bridge reports for the thread. An id that is not a strict UUID fails
// before any bridge is asked.
QCoro::Task<CodexResult<QString>> CodexObserver::inspectConnection(QString threadID,
                                                                   Cancellation cancellation) {
    if (!isStrictUuid(threadID))
        co_return CodexError::make(CodexError::Kind::ValidationMissingMandatoryProperty);
    const CodexResult<QByteArray> bytes = co_await readSnapshot(connectionArguments(threadID), std::nullopt,
                                                                true, std::nullopt, std::move(cancellation));
    if (!bytes.ok())
        co_return bytes.error();
    const CodexResult<QJsonValue> document = parseJsonDocument(bytes.value(), QStringLiteral("connection"));
    if (!document.ok())
        co_return document.error();
    JsonFieldReader reader(document.value(), QStringLiteral("connection"));
    const QString id = reader.string("id");
    const QString state = reader.string("state");
    if (reader.failed())
        co_return reader.error();
    // The answer must name the very thread asked about; a valid state for another id counts as a
    // corrupt reply.
    if (id != threadID || !isConnectionState(state))
        co_return CodexError::make(CodexError::Kind::FileReadCorruptFile);
    co_return state;
}

void CodexObserver::scheduleConnectionPass(int delayMs) {
    m_connectionTimer.start(delayMs);
}

// One pass, which schedules the next only when it has ended, so the interval runs from end to
// start. A pass whose generation has passed returns without scheduling anything.
QCoro::Task<void> CodexObserver::connectionPass() {
    QPointer<CodexObserver> self(this);
    const QUuid generation = m_readGeneration;
    if (m_topics.selectedID) {
        const QString selected = *m_topics.selectedID;
        QFuture<std::optional<pid_t>> lookup =
            QtConcurrent::run(&m_processPool, [] { return CodexAppProcess::shared().runningProcess(); });
        const std::optional<pid_t> processID = co_await lookup;
        // The observer is tested first: once it is gone, its members must not be read.
        if (!self || m_readGeneration != generation)
            co_return;
        Cancellation cancellation = m_connectionCancellation;
        // Named, not a temporary: GCC 12 mishandles temporaries with captures inside a co_await expression.
        Inspect inspect = inspectWith(cancellation);
        co_await recoverConnectionWith(selected, processID, std::move(inspect), std::move(cancellation));
        if (!self || m_readGeneration != generation)
            co_return;
    }
    if (m_running)
        scheduleConnectionPass(m_connectionMs);
}

// A single recovery outside the timed passes. It has no token, so only a changed generation,
// process or thread can make its result not count.
QCoro::Task<void> CodexObserver::recoverConnection(QString threadID, std::optional<pid_t> processID,
                                                   Inspect inspect) {
    if (!inspect)
        inspect = inspectWith(nullptr);
    co_await recoverConnectionWith(std::move(threadID), processID, std::move(inspect), nullptr);
}

QCoro::Task<void> CodexObserver::recoverConnectionWith(QString threadID, std::optional<pid_t> processID,
                                                       Inspect inspect, Cancellation cancellation) {
    if (!isStrictUuid(threadID))
        co_return;
    // What was known belongs to one process and thread. If the app restarts under a new process
    // id, "ready" falls back to "desktop_unavailable" and the distant check time rules out the
    // shortcut below.
    if (m_connectionProcessID != processID || m_connectionThreadID != threadID) {
        m_connectionProcessID = processID;
        setConnectionThreadID(threadID);
        setConnectionState(QStringLiteral("desktop_unavailable"));
        m_connectionCheckedAt = kDistantPast;
    }
    // Without a process there is nothing to inspect, and one inspection at a time is enough.
    if (!processID || m_checkingConnection)
        co_return;
    if (m_connectionState == QLatin1String("ready") &&
        Clock::shared().now() - m_connectionCheckedAt < kReadyRecheckSeconds)
        co_return;
    QPointer<CodexObserver> self(this);
    const QUuid generation = m_readGeneration;
    setCheckingConnection(true);
    // A "ready" state stays visible during its recheck; any other one shows as "recovering".
    if (m_connectionState != QLatin1String("ready"))
        setConnectionState(QStringLiteral("recovering"));
    const CodexResult<QString> result = co_await inspect(threadID);
    if (!self)
        co_return;
    // The result is dropped if, during the wait, the flow was cancelled or the generation, process
    // or thread changed: it would describe a connection no longer shown.
    const bool counts = !(cancellation && cancellation->isCancelled()) && m_readGeneration == generation &&
                        m_connectionProcessID && m_connectionProcessID == processID && m_connectionThreadID &&
                        *m_connectionThreadID == threadID;
    if (counts) {
        if (result.ok()) {
            m_connectionCheckedAt = Clock::shared().now();
            setConnectionState(result.value());
        } else {
            // The check time stays as it was; since the state is not "ready", the next pass
            // inspects again anyway.
            setConnectionState(QStringLiteral("desktop_unavailable"));
        }
    }
    // After a change of generation the flag may belong to another inspection, so it is left alone.
    if (m_readGeneration == generation)
        setCheckingConnection(false);
}

// Withdraws the state of the thread being shown and ignores any other id. The distant check time
// lets the next pass inspect without waiting out the recheck period.
void CodexObserver::invalidateConnection(const QString& threadID) {
    if (!m_connectionThreadID || *m_connectionThreadID != threadID)
        return;
    setConnectionState(QStringLiteral("desktop_unavailable"));
    m_connectionCheckedAt = kDistantPast;
}

void CodexObserver::setConnectionThreadID(std::optional<QString> id) {
    if (m_connectionThreadID == id)
        return;
    // Stored before the signal, so that a slot reading it back gets the new value.
    m_connectionThreadID = std::move(id);
    emit connectionThreadIDChanged();
}

void CodexObserver::setConnectionState(const QString& state) {
    if (m_connectionState == state)
        return;
    m_connectionState = state;
    emit connectionStateChanged();
}

void CodexObserver::setCheckingConnection(bool checking) {
    if (m_checkingConnection == checking)
        return;
    m_checkingConnection = checking;
    emit checkingConnectionChanged();
}
