#pragma once

#include "platform/SharedBackend.h"

#include <optional>
#include <sys/types.h>

// Finds the running Codex owner: on Linux the process serving the control socket under CODEX_HOME. Blocking
// (it may connect to the socket), so it is called off the main thread; implementations are thread-safe. A
// service that needs it takes one in its constructor; tests pass tests/fakes/FakeCodexAppProcess.
class CodexAppProcess : public SharedBackend<CodexAppProcess> {
public:
    virtual ~CodexAppProcess() = default;
    virtual std::optional<pid_t> runningProcess() const = 0;
};
