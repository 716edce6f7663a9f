#pragma once

#include "platform/UserPresence.h"

// The user's idle time as the test sets it (none: the desktop cannot tell), and how often it was asked.
class FakeUserPresence final : public UserPresence {
public:
    std::optional<qint64> idle = 0;
    int asked = 0;
    std::optional<qint64> idleMs() override {
        ++asked;
        return idle;
    }
};
