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
    CodexStateWord liveState(const CodexTask&) const override { return CodexTaskState::Unknown; }

private:
    std::optional<CodexSnapshot> m_none;
    QList<CodexTask> m_tasks;
};

// The observer's picture holding the given top-level threads, without a snapshot.
class SomeTasks final : public CodexTaskSource {
public:
    void set(QList<CodexTask> tasks) { m_tasks = std::move(tasks); }
    const std::optional<CodexSnapshot>& snapshot() const override { return m_none; }
    const QList<CodexTask>& tasks() const override { return m_tasks; }
    const CodexTask* task(const QString& id) const override {
        for (const CodexTask& task : m_tasks)
            if (task.id == id)
                return &task;
        return nullptr;
    }
    bool fresh() const override { return false; }
    CodexStateWord liveState(const CodexTask&) const override { return CodexTaskState::Unknown; }

private:
    std::optional<CodexSnapshot> m_none;
    QList<CodexTask> m_tasks;
};

} // namespace pagefixture
