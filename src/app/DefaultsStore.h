#pragma once

#include "app/ShellServices.h"

class Defaults;

// The settings the delegate writes out: the process's defaults.
class DefaultsStore final : public shell::SettingsStore {
public:
    explicit DefaultsStore(Defaults& defaults) : m_defaults(defaults) {}

    bool sync() override;

private:
    Defaults& m_defaults;
};
