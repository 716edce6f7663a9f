#pragma once

#include "app/ShellServices.h"

// "--capability-check": the text filler's report and the keyboard's state.
class CapabilityService final : public shell::CapabilityReport {
public:
    QJsonObject capability() override;
    std::optional<bool> anyKeyDown() override;
};
