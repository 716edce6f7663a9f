#include "platform/Clock.h"

#include <QDateTime>
#include <atomic>
#include <chrono>

namespace {
SystemClock g_system;
std::atomic<Clock*> g_shared{nullptr};
} // namespace

double SystemClock::now() const {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

double SystemClock::monotonic() const {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

Clock& Clock::shared() {
    Clock* c = g_shared.load();
    return c ? *c : g_system;
}

void Clock::setShared(Clock* clock) {
    g_shared.store(clock);
}
