#pragma once

#include <QString>

// Whether a GUI platform can start; Qt aborts with a stack dump when the X display is unreachable,
// so the entry asks first and explains in one line.
struct DisplayCheck {
    bool ok = false;
    QString message;
};

DisplayCheck checkDisplay();
