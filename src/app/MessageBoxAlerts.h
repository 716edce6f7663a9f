#pragma once

#include "app/ShellServices.h"

// The delegate's alerts as message boxes: a fixed-size box with a close button, the text plain, the buttons in
// the order given (the first the default, which Escape and the close button pick too), above the window the
// user is in (or above the app's windows when the user is in none of them) and with the keyboard focus.
class MessageBoxAlerts final : public shell::Alerts {
public:
    int run(const shell::Alert& alert) override;
};
