/*
 * Decides which finished Codex turns still deserve a reminder and keeps that decision across runs.
 * A turn is unread by the test in hasUnreadResult, which weighs handled turns, turns Codex shows
 * as read and the baseline; completionReminder adds the thread's state on top. collectCompletions
 * turns new ones into the pending list, and readyCompletions filters that list again when asked.
 * The pending and announced lists live in memory only, while the record goes to the defaults
 * through save. Once load sets m_error, the methods that would change the record return early, so
 * the undecodable one stays stored.
 */
#include "codex/CodexReminders.h"
#include "codex/CodexSettings.h"
#include "codex/CodexTaskState.h"

#include "platform/Defaults.h"
#include "platform/Log.h"

#include <QJsonObject>

#include <algorithm>
#include <numeric>

namespace {

// The last state wins over the current one when the record carries it, so a thread can count as
// finished by its last turn while its current state says something else.
CodexTaskState phaseOf(const CodexTask& task) {
    return task.lastState.value_or(task.state).parsed();
}
} // namespace

CodexReminders::CodexReminders(Defaults& defaults, double now, const CodexTaskSource& source, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_source(source) {
    load(now);
}

void CodexReminders::load(double now) {
    // Tells a first run from a record that is there but does not decode; only the first may be
    // saved over.
    const bool stored = Setting::codexCompletionReminders.isSet(m_defaults);
    if (const std::optional<QByteArray> data = Setting::codexCompletionReminders.value(m_defaults)) {
        if (std::optional<CompletionReminders> decoded = CompletionReminders::decode(*data)) {
            m_reminders = std::move(*decoded);
            return;
        }
    }
    CompletionReminders migrated;
    migrated.baselineAt = now;
    const QJsonValue legacy = Setting::codexSeenTurns.value(m_defaults);
    if (legacy.isObject()) {
        const QJsonObject seen = legacy.toObject();
        const bool allStrings =
            std::all_of(seen.begin(), seen.end(), [](const QJsonValue& v) { return v.isString(); });
        if (allStrings) {
            // A zero baseline switches off the time test in hasUnreadResult, so after a migration
            // a turn is judged by the handled and read turns alone.
            migrated.baselineAt = 0;
            for (auto it = seen.begin(); it != seen.end(); ++it)
                migrated.handled.insert(it.key(), QSet<QString>{it.value().toString()});
        }
    }
    m_reminders = std::move(migrated);
    // Saving at once fixes the baseline: otherwise the next run would take its own start time and
    // miss turns that finished in between.
    if (!stored) {
        save();
        return;
    }
    qCWarning(lcCodex) << "The completion reminders record" << Setting::codexCompletionReminders.key()
                       << "does not decode; it is kept as stored and no turn counts as unread this run";
    m_error = tx("完成提醒记录读取失败，原记录已保留");
}

void CodexReminders::save() {
    Setting::codexCompletionReminders.set(m_reminders.encode(), m_defaults);
}

void CodexReminders::setPendingCompletions(QList<CodexCompletionReminder> pending) {
    if (pending == m_pendingCompletions)
        return;
    m_pendingCompletions = std::move(pending);
    emit pendingCompletionsChanged();
}

bool CodexReminders::hasUnreadResult(const QString& threadID, const std::optional<QString>& turnID) const {
    if (m_error || !turnID || turnID->isEmpty())
        return false;
    if (m_reminders.handled.value(threadID).contains(*turnID))
        return false;
    // Codex's read state holds one turn per thread, so a later turn of the same thread is unread
    // again.
    if (m_reminders.codexReadTurns) {
        auto read = m_reminders.codexReadTurns->constFind(threadID);
        if (read != m_reminders.codexReadTurns->constEnd() && *read == *turnID)
            return false;
    }
    if (!(m_reminders.baselineAt > 0))
        return true;
    // With a baseline, only the thread's current turn can be unread, and only if its event is
    // strictly later: with a baseline of 1000, an event at 1000 is old and one at 1001 is unread.
    const CodexTask* task = m_source.task(threadID);
    return task && task->turnId == *turnID && task->eventAt && *task->eventAt > m_reminders.baselineAt;
}

std::optional<CodexCompletionReminder> CodexReminders::completionReminder(const CodexTask& task) const {
    // A task waiting on the user's answer is no result to remind of, whatever its last turn did.
    if (phaseOf(task) != CodexTaskState::Finished || task.state.parsed() == CodexTaskState::Waiting ||
        !task.turnId)
        return std::nullopt;
    if (!hasUnreadResult(task.id, task.turnId))
        return std::nullopt;
    return CodexCompletionReminder{task.id, *task.turnId};
}

void CodexReminders::markResultSeen(const QString& threadID, const QString& turnID) {
    if (m_error || turnID.isEmpty() || m_reminders.handled.value(threadID).contains(turnID))
        return;
    // The turn is handled before either signal goes out, so a slot that asks hasUnreadResult
    // already gets false.
    m_reminders.handled[threadID].insert(turnID);
    emit remindersChanged();
    QList<CodexCompletionReminder> pending = m_pendingCompletions;
    pending.removeAll(CodexCompletionReminder{threadID, turnID});
    setPendingCompletions(std::move(pending));
    save();
}

void CodexReminders::clearCompletionReminders(const QList<CodexCompletionReminder>& reminders) {
    if (m_error || reminders.isEmpty())
        return;
    bool inserted = false;
    for (const CodexCompletionReminder& reminder : reminders) {
        if (reminder.turnID.isEmpty())
            continue;
        QSet<QString>& handled = m_reminders.handled[reminder.id];
        if (!handled.contains(reminder.turnID)) {
            handled.insert(reminder.turnID);
            inserted = true;
        }
    }
    // One signal covers the whole batch. Pending entries are removed below even when their turns
    // were handled before.
    if (inserted)
        emit remindersChanged();
    QList<CodexCompletionReminder> pending = m_pendingCompletions;
    pending.removeIf([&](const CodexCompletionReminder& r) { return reminders.contains(r); });
    setPendingCompletions(std::move(pending));
    save();
}

void CodexReminders::dismissCompletion(const CodexCompletionReminder& reminder) {
    // The reminder stays in m_announcedCompletions, which keeps collectCompletions from adding it
    // again this run.
    QList<CodexCompletionReminder> pending = m_pendingCompletions;
    pending.removeAll(reminder);
    setPendingCompletions(std::move(pending));
}

void CodexReminders::lookAt(const QString& threadID) {
    ++m_lookedAt[threadID];
}

void CodexReminders::lookAway(const QString& threadID) {
    const auto at = m_lookedAt.find(threadID);
    // Two looks and one look away leave a count of 1, so the thread is still looked at. A look
    // away without a matching look is ignored.
    if (at != m_lookedAt.end() && --*at <= 0)
        m_lookedAt.erase(at);
}

QList<CodexCompletionReminder> CodexReminders::readyCompletions() const {
    QList<CodexCompletionReminder> ready;
    for (const CodexCompletionReminder& reminder : m_pendingCompletions) {
        const CodexTask* task = m_source.task(reminder.id);
        // completionReminder gives none for a handled, read or waiting turn, and none never equals
        // a reminder, so such entries are left out but stay pending.
        if (task && m_source.liveState(*task).parsed() == CodexTaskState::Finished &&
            completionReminder(*task) == reminder)
            ready.append(reminder);
    }
    return ready;
}

void CodexReminders::collectCompletions() {
    if (!m_source.fresh())
        return;
    const QList<CodexTask>& current = m_source.tasks();
    QList<CodexCompletionReminder> pending;
    for (const CodexCompletionReminder& reminder : m_pendingCompletions) {
        const CodexTask* thread = m_source.task(reminder.id);
        // A missing thread or an unknown state does not show that the result is outdated, so the
        // reminder is kept until a later snapshot can tell.
        if (!thread || m_source.liveState(*thread).parsed() == CodexTaskState::Unknown) {
            pending.append(reminder);
            continue;
        }
        if (m_source.liveState(*thread).parsed() != CodexTaskState::Finished ||
            completionReminder(*thread) != reminder)
            continue;
        pending.append(reminder);
    }
    // Positions, not records, are sorted: a record is large, and copying 200 of them costs more than the rest.
    QList<qsizetype> byEvent(current.size());
    std::iota(byEvent.begin(), byEvent.end(), qsizetype(0));
    // Tasks without an event time count as 0 and come first, and ties keep the source's order.
    // Event times of 30, none and 10 give the positions 1, 2, 0.
    std::stable_sort(byEvent.begin(), byEvent.end(), [&](qsizetype a, qsizetype b) {
        return current.at(a).eventAt.value_or(0) < current.at(b).eventAt.value_or(0);
    });
    for (const qsizetype at : std::as_const(byEvent)) {
        const CodexTask& task = current.at(at);
        if (m_source.liveState(task).parsed() != CodexTaskState::Finished)
            continue;
        const std::optional<CodexCompletionReminder> reminder = completionReminder(task);
        // Pending reminders were all announced here first, so this test also keeps those carried
        // over above from being added twice.
        if (!reminder || m_announcedCompletions.contains(*reminder))
            continue;
        // Recorded even when a page shows the thread, so the turn is not announced late once that
        // page goes away.
        m_announcedCompletions.insert(*reminder);
        // The page that shows the thread shows the result, and marks it seen once it has it.
        if (!lookedAt(task.id))
            pending.append(*reminder);
    }
    setPendingCompletions(std::move(pending));
}

// Changes only the record; a pending reminder that this makes outdated is dropped by the next
// collectCompletions.
void CodexReminders::syncCodexReadState() {
    if (!m_source.fresh() || m_error || !m_source.snapshot()->codexReadState ||
        m_source.snapshot()->codexReadState->scope.isEmpty())
        return;
    const CodexDesktopReadState& state = *m_source.snapshot()->codexReadState;
    // Read turns belong to one scope. When it changes, or none was stored yet, the map starts
    // empty and is saved even if it stays so.
    const bool sameScope = m_reminders.codexReadScope == state.scope;
    QMap<QString, QString> turns =
        sameScope ? m_reminders.codexReadTurns.value_or(QMap<QString, QString>()) : QMap<QString, QString>();
    // A thread that is neither unread nor finished keeps its earlier entry, as does one absent
    // from the task list.
    for (const CodexTask& task : m_source.tasks()) {
        if (state.unread.contains(task.id))
            turns.remove(task.id);
        else if (task.state.parsed() == CodexTaskState::Finished && task.turnId && !task.turnId->isEmpty())
            turns.insert(task.id, *task.turnId);
    }
    // Runs with each snapshot, so an unchanged state must neither signal nor write to the
    // defaults.
    if (sameScope && m_reminders.codexReadTurns == turns)
        return;
    m_reminders.codexReadScope = state.scope;
    m_reminders.codexReadTurns = std::move(turns);
    emit remindersChanged();
    save();
}
