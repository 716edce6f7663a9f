#pragma once

#include "fakes/FakeClock.h"
#include "platform/LoopTimer.h"

// A loop's wait that ends only when the test fires it; firing first moves the fake clock by the interval, so
// the loop sees the time it would have seen.
class FakeLoopTimer final : public LoopTimer {
public:
    explicit FakeLoopTimer(FakeClock* clock = nullptr) : m_clock(clock) {}

    void start(std::chrono::milliseconds interval) override {
        m_interval = interval;
        m_active = true;
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    std::chrono::milliseconds interval() const { return m_interval; }

    // Ends the running wait; false when none runs.
    bool fire() {
        if (!m_active)
            return false;
        m_active = false;
        if (m_clock)
            m_clock->advance(double(m_interval.count()) / 1000.0);
        emit timeout();
        return true;
    }

private:
    FakeClock* m_clock;
    std::chrono::milliseconds m_interval{0};
    bool m_active = false;
};
