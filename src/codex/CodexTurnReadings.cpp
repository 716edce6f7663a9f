#include "codex/CodexTurnReadings.h"

#include "codex/CodexTaskState.h"

void CodexTurnReadings::note(const QString& threadID, std::optional<CodexTurnReading> reading) {
    const auto known = m_readings.constFind(threadID);
    const std::optional<CodexTurnReading> before =
        known == m_readings.constEnd() ? std::nullopt : std::optional<CodexTurnReading>(*known);
    if (before == reading)
        return;
    if (reading)
        m_readings.insert(threadID, *reading);
    else
        m_readings.remove(threadID);
    emit changed();
}

bool CodexTurnReadings::awaitsAnswer(const CodexTask& task) const {
    // Asked of every thread of every snapshot: most snapshots meet no reading at all.
    if (m_readings.isEmpty())
        return false;
    const auto reading = m_readings.constFind(task.id);
    return reading != m_readings.constEnd() && reading->awaitsAnswer && task.turnId == reading->turnId &&
           task.state.parsed() == CodexTaskState::Finished;
}

std::optional<QString> CodexTurnReadings::failure(const CodexTask& task) const {
    if (task.state.parsed() != CodexTaskState::Interrupted || !task.turnId)
        return std::nullopt;
    // The poll's record says so; the page's read of the thread may have said it before the next poll.
    if (task.failureReason)
        return task.failureReason;
    const auto reading = m_readings.constFind(task.id);
    if (reading == m_readings.constEnd() || reading->turnId != *task.turnId)
        return std::nullopt;
    return reading->failure;
}
