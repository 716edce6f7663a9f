#pragma once

#include "app/ShellServices.h"

// The delegate's start and stop of the shared Codex observer.
class CodexObserverService final : public shell::StartStop {
public:
    void start() override;
    void stop() override;
};
