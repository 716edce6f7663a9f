#pragma once

class QWidget;

// Brings one of the app's windows to the front with the keyboard focus. Window managers may hold back an
// application's own request (xfwm4's focus-stealing rule does when the request's time is older than the user's
// last input elsewhere), so on X11 the window manager is asked as a pager asks, which it does not second-guess.
// A window not mapped yet is brought forward once it is. The backend is chosen at start: X11 when the
// application runs on it, plain Qt otherwise.
class WindowActivation {
public:
    virtual ~WindowActivation() = default;
    virtual void activate(QWidget* window) = 0;

    static WindowActivation& shared();
};
