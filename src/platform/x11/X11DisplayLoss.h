#pragma once

#include <functional>

// The X server going away (the session ending, a killed Xvfb) while the app runs. Qt ends the process with
// exit(1) from inside its event loop when its connection breaks, and Xlib does the same from whichever thread
// meets the loss first; static destructors then run under the app's feet (a thread joining itself aborts, a
// view is torn down twice). While a DisplayLossWatch lives, the loss is taken on the main thread instead: Xlib
// no longer ends the process, and onLost runs once, right where Qt would end it. onLost must not return: it
// saves what the app holds and ends the process itself.
//
// Only on the xcb platform; elsewhere it does nothing. Make it on the main thread once the application object
// exists.
class DisplayLossWatch {
public:
    explicit DisplayLossWatch(std::function<void()> onLost);
    ~DisplayLossWatch();
    DisplayLossWatch(const DisplayLossWatch&) = delete;
    DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

private:
    bool m_installed = false;
};
