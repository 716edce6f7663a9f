#include "update/UpdateSchedule.h"

#include <algorithm>

double UpdateSchedule::launchDate(double now, std::optional<double> lastAttempt) {
    const double soonest = now + kFirstDelay;
    return lastAttempt ? std::max(soonest, *lastAttempt + kMinimumSpacing) : soonest;
}
