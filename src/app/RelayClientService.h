#pragma once

#include "app/ShellServices.h"

// The shared relay client, made by its first start: stopping one that never started (a command-line mode) must
// not create it, which would read the keychain on the way out.
class RelayClientService final : public shell::StartStop {
public:
    void start() override;
    void stop() override;

private:
    bool m_started = false;
};
