#pragma once

#include "platform/CodexAppProcess.h"

#include <atomic>

// Stands in for the Codex app: the process a service would find, changed by the test (0: none running).
// Thread-safe, as services ask it off the main thread.
class FakeCodexAppProcess final : public CodexAppProcess {
public:
    std::optional<pid_t> runningProcess() const override {
        const pid_t pid = m_pid.load();
        return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
    }
    void set(pid_t pid) { m_pid.store(pid); }

private:
    std::atomic<pid_t> m_pid{0};
};
