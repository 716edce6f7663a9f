#pragma once

#include <QString>

// Whether a GUI platform can start; Qt aborts with a stack dump when the X display is unreachable,
// so the entry asks first and explains in one line.
struct X11DisplayCheck {
    bool ok = false;
    QString message;
};

X11DisplayCheck checkDisplay();
