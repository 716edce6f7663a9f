#pragma once

#include <chrono>
#include <optional>

// When the automatic update checks come.
namespace UpdateSchedule {

constexpr double kFirstDelay = 15;         // after launch
constexpr double kMinimumSpacing = 1800;   // after the previous attempt
constexpr double kRetryDelay = 3600;       // after a first failure
constexpr double kRegularInterval = 21600; // otherwise, plus the spread
constexpr int kSpreadSeconds = 1800;       // the spread is 0 … this, inclusive
constexpr double kBusyDelay = 60;          // while dictation is busy

// The longest single wait of the timer: Qt keeps a timer's interval in an int of milliseconds, so a longer wait
// is armed in steps of at most this, each re-checking the time.
constexpr std::chrono::milliseconds kLongestWait{std::chrono::hours(24 * 24)};

// The first check of a run: the later of now + 15 s and the last attempt + 30 minutes (all in seconds since
// 1970; no attempt counts as the distant past). A stored attempt is read within [0, now]: one in the future
// (a clock set back, a hand-edited file) or not a number must not put the checks off for good.
double launchDate(double now, std::optional<double> lastAttempt);

// The timer's wait until `next`: at least one second, at most kLongestWait; a time that is not a number
// waits the longest step.
std::chrono::milliseconds waitUntil(double next, double now);

} // namespace UpdateSchedule
