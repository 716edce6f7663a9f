#pragma once

#include "platform/PhysicalKeyboardState.h"

#include <xcb/xcb.h>

// XQueryKeymap on a connection of its own, opened on the first reading (so it reads the keyboard also where
// Qt runs on another platform) and let go by close().
class X11KeyboardState final : public PhysicalKeyboardState {
public:
    X11KeyboardState() = default;
    ~X11KeyboardState() override;

    std::optional<Keys> keysDown() override;
    std::optional<bool> anyKeyDown(const Keys& except) override;
    void close() override;

private:
    xcb_connection_t* m_connection = nullptr;
};
