#include "codex/CodexObserver.h"
#include "codex/CodexSettings.h"

#include "l10n/Localization.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QJsonObject>

#include <algorithm>

namespace {

QString phaseOf(const CodexTask& task) {
    return task.lastState.value_or(task.state);
}
} // namespace

void CodexObserver::loadReminders(double now) {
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
            migrated.baselineAt = 0;
            for (auto it = seen.begin(); it != seen.end(); ++it)
                migrated.handled.insert(it.key(), QSet<QString>{it.value().toString()});
        }
    }
    m_reminders = std::move(migrated);
    if (!stored)
        saveReminders();
    else
        m_reminderError = tx("完成提醒记录读取失败，原记录已保留").displayString();
}

void CodexObserver::saveReminders() {
    Setting::codexCompletionReminders.set(m_reminders.encode(), m_defaults);
}

void CodexObserver::setPendingCompletions(QList<CodexCompletionReminder> pending) {
    if (pending == m_pendingCompletions)
        return;
    m_pendingCompletions = std::move(pending);
    emit pendingCompletionsChanged();
}

QString CodexObserver::liveState(const CodexTask& task) const {
    if (m_error || !fresh() || task.syncState)
        return QStringLiteral("unknown");
    return task.state;
}

bool CodexObserver::hasUnreadResult(const QString& threadID, const std::optional<QString>& turnID) const {
    if (m_reminderError || !turnID || turnID->isEmpty())
        return false;
    if (m_reminders.handled.value(threadID).contains(*turnID))
        return false;
    if (m_reminders.codexReadTurns) {
        auto read = m_reminders.codexReadTurns->constFind(threadID);
        if (read != m_reminders.codexReadTurns->constEnd() && *read == *turnID)
            return false;
    }
    if (!(m_reminders.baselineAt > 0))
        return true;
    for (const CodexTask& task : tasks()) {
        if (task.id == threadID && task.turnId == *turnID)
            return task.eventAt && *task.eventAt > m_reminders.baselineAt;
    }
    return false;
}

std::optional<CodexCompletionReminder> CodexObserver::completionReminder(const CodexTask& task) const {
    if (phaseOf(task) != QLatin1String("finished") || !task.turnId)
        return std::nullopt;
    if (!hasUnreadResult(task.id, task.turnId))
        return std::nullopt;
    return CodexCompletionReminder{task.id, *task.turnId};
}

void CodexObserver::markResultSeen(const QString& threadID, const QString& turnID) {
    if (m_reminderError || turnID.isEmpty() || m_reminders.handled.value(threadID).contains(turnID))
        return;
    m_reminders.handled[threadID].insert(turnID);
    emit remindersChanged();
    QList<CodexCompletionReminder> pending = m_pendingCompletions;
    pending.removeAll(CodexCompletionReminder{threadID, turnID});
    setPendingCompletions(std::move(pending));
    saveReminders();
}

void CodexObserver::clearCompletionReminders(const QList<CodexCompletionReminder>& reminders) {
    if (m_reminderError || reminders.isEmpty())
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
    if (inserted)
        emit remindersChanged();
    QList<CodexCompletionReminder> pending = m_pendingCompletions;
    pending.removeIf([&](const CodexCompletionReminder& r) { return reminders.contains(r); });
    setPendingCompletions(std::move(pending));
    saveReminders();
}

void CodexObserver::dismissCompletion(const CodexCompletionReminder& reminder) {
    QList<CodexCompletionReminder> pending = m_pendingCompletions;
    pending.removeAll(reminder);
    setPendingCompletions(std::move(pending));
}

QList<CodexCompletionReminder> CodexObserver::readyCompletions() const {
    const QList<CodexTask> current = tasks();
    QList<CodexCompletionReminder> ready;
    for (const CodexCompletionReminder& reminder : m_pendingCompletions) {
        const bool isReady = std::any_of(current.cbegin(), current.cend(), [&](const CodexTask& task) {
            return task.id == reminder.id && liveState(task) == QLatin1String("finished") &&
                   completionReminder(task) == reminder;
        });
        if (isReady)
            ready.append(reminder);
    }
    return ready;
}

void CodexObserver::collectCompletions() {
    if (!fresh())
        return;
    const QList<CodexTask> current = tasks();
    QList<CodexCompletionReminder> pending;
    for (const CodexCompletionReminder& reminder : m_pendingCompletions) {
        auto thread = std::find_if(current.cbegin(), current.cend(),
                                   [&](const CodexTask& task) { return task.id == reminder.id; });
        if (thread == current.cend() || liveState(*thread) == QLatin1String("unknown")) {
            pending.append(reminder);
            continue;
        }
        if (liveState(*thread) != QLatin1String("finished") || completionReminder(*thread) != reminder)
            continue;
        pending.append(reminder);
    }
    QList<CodexTask> byEvent = current;
    std::stable_sort(byEvent.begin(), byEvent.end(), [](const CodexTask& a, const CodexTask& b) {
        return a.eventAt.value_or(0) < b.eventAt.value_or(0);
    });
    for (const CodexTask& task : byEvent) {
        if (liveState(task) != QLatin1String("finished"))
            continue;
        const std::optional<CodexCompletionReminder> reminder = completionReminder(task);
        if (!reminder || m_announcedCompletions.contains(*reminder))
            continue;
        m_announcedCompletions.insert(*reminder);
        pending.append(*reminder);
    }
    setPendingCompletions(std::move(pending));
}

void CodexObserver::syncCodexReadState() {
    if (!fresh() || m_reminderError || !m_snapshot->codexReadState ||
        m_snapshot->codexReadState->scope.isEmpty())
        return;
    const CodexDesktopReadState& state = *m_snapshot->codexReadState;
    const bool sameScope = m_reminders.codexReadScope == state.scope;
    QMap<QString, QString> turns =
        sameScope ? m_reminders.codexReadTurns.value_or(QMap<QString, QString>()) : QMap<QString, QString>();
    for (const CodexTask& task : tasks()) {
        if (state.unread.contains(task.id))
            turns.remove(task.id);
        else if (task.state == QLatin1String("finished") && task.turnId && !task.turnId->isEmpty())
            turns.insert(task.id, *task.turnId);
    }
    if (sameScope && m_reminders.codexReadTurns == turns)
        return;
    m_reminders.codexReadScope = state.scope;
    m_reminders.codexReadTurns = std::move(turns);
    emit remindersChanged();
    saveReminders();
}
