#pragma once

#include "app/ShellServices.h"

// The delegate's alerts as message boxes: a fixed-size box with a close button, the text plain, the buttons in
// the order given (the first the default), raised above other windows when the alert asks to be.
class MessageBoxAlerts final : public shell::Alerts {
public:
    int run(const shell::Alert& alert) override;
};
