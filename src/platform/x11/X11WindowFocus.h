#pragma once

#include "platform/WindowFocus.h"

// On X11: activate() sends Qt's raise and request, then, once the window is mapped, a _NET_ACTIVE_WINDOW
// request with the pager's source (2) to the window manager; without a window manager Qt's request sets the
// input focus itself. Focus given back goes to the window the window manager had active (else the one with
// the server's input focus), through the window manager when there is one, and directly for a window that
// bypasses it.
class X11WindowFocus final : public WindowFocus {
public:
    static bool available();

    void activate(QWidget* window) override;

    // The window with the X server's keyboard focus (0 when none).
    static quintptr inputFocus();

protected:
    quintptr focusedWindow() const override;
    bool holdsFocus(const QWidget* window) const override;
    void focusBack(quintptr window, const QWidget* from) override;
};
