#pragma once

#include "platform/SharedBackend.h"

// Wall time for the ages of data, monotonic time for intervals; injectable so tests can move time.
class Clock : public SharedBackend<Clock> {
public:
    virtual ~Clock() = default;
    // Seconds since 1970.
    virtual double now() const = 0;
    // Seconds on a clock that never jumps.
    virtual double monotonic() const = 0;
};

class SystemClock final : public Clock {
public:
    double now() const override;
    double monotonic() const override;
};
