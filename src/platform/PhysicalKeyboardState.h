#pragma once

#include "platform/SharedBackend.h"

#include <bitset>
#include <optional>

// Which keys of the keyboard are down now, as the display server has them (XQueryKeymap on X11), by the
// server's key codes (8 to 255). The reading is never logged. Main thread only.
class PhysicalKeyboardState : public SharedBackend<PhysicalKeyboardState> {
public:
    using Keys = std::bitset<256>;

    virtual ~PhysicalKeyboardState() = default;

    // Nothing when the keyboard cannot be read (no display).
    virtual std::optional<Keys> keysDown() = 0;
    // True when a key outside except is down, false when none is, nothing when the keyboard cannot be read.
    virtual std::optional<bool> anyKeyDown(const Keys& except = {}) = 0;
    // Lets go of the connection to the display: the next reading opens it afresh.
    virtual void close() = 0;
};
