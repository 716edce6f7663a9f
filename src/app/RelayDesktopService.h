#pragma once

#include "app/ShellServices.h"

// The shared relay desktop publisher, made by its first start, as the relay client is.
class RelayDesktopService final : public shell::RelayDesktop {
public:
    void start() override;
    void cancelLoop() override;

private:
    bool m_started = false;
};
