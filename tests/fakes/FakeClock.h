#pragma once

#include "platform/Clock.h"

// A clock that moves only when a test says so; installs itself as the shared clock while it lives.
class FakeClock final : public Clock {
public:
    explicit FakeClock(double now = 1'700'000'000.0, bool install = true) : m_now(now), m_installed(install) {
        if (install)
            Clock::setShared(this);
    }
    ~FakeClock() override {
        if (m_installed)
            Clock::setShared(nullptr);
    }
    double now() const override { return m_now; }
    double monotonic() const override { return m_monotonic; }
    void advance(double seconds) {
        m_now += seconds;
        m_monotonic += seconds;
    }
    void setNow(double now) { m_now = now; }

private:
    double m_now;
    double m_monotonic = 1000.0;
    bool m_installed;
};
