#pragma once

#include "platform/WindowList.h"

// _NET_CLIENT_LIST_STACKING with each window's type, state, desktop, _NET_WM_PID and geometry, all asked at
// once; without a window manager, the root window's mapped children.
class X11WindowList final : public WindowList {
public:
    static bool available();
    std::optional<QList<ListedWindow>> windows() override;
};
