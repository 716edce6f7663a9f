#pragma once

#include "platform/WindowActivation.h"

// On X11: Qt's raise and request, then, once the window is mapped, a _NET_ACTIVE_WINDOW request with the
// pager's source (2) to the window manager; without a window manager Qt's request sets the input focus itself.
class X11WindowActivation final : public WindowActivation {
public:
    static bool available();

    void activate(QWidget* window) override;
};
