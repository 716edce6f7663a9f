#pragma once

#include <QtGlobal>

// The few X11 window hints Qt has no API for. Every function does nothing (and answers false or 0)
// when the application does not run on X11.

// Keeps a window from ever taking keyboard focus: WM_HINTS input false, no WM_TAKE_FOCUS protocol, and
// kept out of the taskbar and pager. Call it on the native window before it is mapped.
bool makeWindowPassive(quintptr window);

// The window that has the X server's keyboard focus (0 when none or not on X11).
quintptr x11InputFocus();

// Whether the window asks for keyboard input (WM_HINTS input) and accepts WM_TAKE_FOCUS.
struct X11FocusHints {
    bool acceptsInput = true;
    bool takeFocusProtocol = false;
    bool skipsTaskbar = false;
};
X11FocusHints x11FocusHints(quintptr window);
