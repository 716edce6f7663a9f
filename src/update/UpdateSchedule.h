#pragma once

#include <optional>

// When the automatic update checks come.
namespace UpdateSchedule {

constexpr double kFirstDelay = 15;         // after launch
constexpr double kMinimumSpacing = 1800;   // after the previous attempt
constexpr double kRetryDelay = 3600;       // after a first failure
constexpr double kRegularInterval = 21600; // otherwise, plus the spread
constexpr int kSpreadSeconds = 1800;       // the spread is 0 … this, inclusive
constexpr double kBusyDelay = 60;          // while dictation is busy

// The first check of a run: the later of now + 15 s and the last attempt + 30 minutes (all in seconds since
// 1970; no attempt counts as the distant past).
double launchDate(double now, std::optional<double> lastAttempt);

} // namespace UpdateSchedule
