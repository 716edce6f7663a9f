/*
 * Reads the wall clock and the steady clock, each as seconds in a double with the fraction kept.
 */
#include "platform/Clock.h"

#include <QDateTime>
#include <chrono>

double SystemClock::now() const {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

double SystemClock::monotonic() const {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}
