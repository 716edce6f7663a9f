#pragma once

// Shared by the task page tests: the observer's picture when no snapshot was read (for the completion
// reminders the page marks).

#include "codex/CodexTaskSource.h"

namespace pagefixture {

class NoTasks final : public CodexTaskSource {
public:
    const std::optional<CodexSnapshot>& snapshot() const override { return m_none; }
    const QList<CodexTask>& tasks() const override { return m_tasks; }
    const CodexTask* task(const QString&) const override { return nullptr; }
    bool fresh() const override { return false; }
    QString liveState(const CodexTask&) const override { return QStringLiteral("unknown"); }

private:
    std::optional<CodexSnapshot> m_none;
    QList<CodexTask> m_tasks;
};

} // namespace pagefixture
