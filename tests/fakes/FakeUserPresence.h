#pragma once

#include "platform/UserPresence.h"

#include <utility>

// The user's idle time as the test sets it (none: the desktop cannot tell), and how often it was asked; input()
// is the user's next key, told to the listener as the desktop would (where it can tell: hears).
class FakeUserPresence final : public UserPresence {
public:
    std::optional<qint64> idle = 0;
    int asked = 0;
    bool hears = true;
    InputListener* listener = nullptr;

    std::optional<qint64> idleMs() override {
        ++asked;
        return idle;
    }
    bool listenForInput(InputListener* next) override {
        if (!hears)
            return false;
        listener = next;
        return true;
    }
    void input() {
        idle = 0;
        if (InputListener* told = std::exchange(listener, nullptr))
            told->inputSeen();
    }
};
