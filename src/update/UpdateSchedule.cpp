/*
 * Plain arithmetic on times in seconds, with no clock read here, for the update timer's first due
 * time and its bounded waits.
 */
#include "update/UpdateSchedule.h"

#include <algorithm>
#include <cmath>

double UpdateSchedule::launchDate(double now, std::optional<double> lastAttempt) {
    const double soonest = now + kFirstDelay;
    if (!lastAttempt || std::isnan(*lastAttempt))
        return soonest;
    const double attempt = std::clamp(*lastAttempt, 0.0, now);
    return std::max(soonest, attempt + kMinimumSpacing);
}

std::chrono::milliseconds UpdateSchedule::waitUntil(double next, double now) {
    const double longest = double(kLongestWait.count());
    const double wait = std::ceil((next - now) * 1000);
    // Tested before the clamp, which would pass a NaN on to an integer cast with no defined
    // result.
    if (std::isnan(wait))
        return kLongestWait;
    return std::chrono::milliseconds(std::chrono::milliseconds::rep(std::clamp(wait, 1000.0, longest)));
}
