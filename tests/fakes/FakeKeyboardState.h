#pragma once

#include "platform/PhysicalKeyboardState.h"

// Keys down as a test sets them; nothing models an unreadable keyboard.
class FakeKeyboardState final : public PhysicalKeyboardState {
public:
    std::optional<Keys> keys = Keys();
    int closes = 0;

    std::optional<Keys> keysDown() override { return keys; }
    std::optional<bool> anyKeyDown(const Keys& except) override {
        if (!keys)
            return std::nullopt;
        return (*keys & ~except).any();
    }
    void close() override { ++closes; }
};
