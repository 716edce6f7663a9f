#pragma once

#include "platform/SettingValue.h"

// The update's settings. Dates are seconds since 1970.
namespace Setting {
inline const SettingValue<bool> updateChecks{"mrlUpdateChecks", true};
inline const SettingValue<double> updateLastAttempt{"mrlUpdateLastAttempt", 0.0, Defaults::Worth::Remembered};
inline const SettingValue<double> updateLastSuccess{"mrlUpdateLastSuccess", 0.0, Defaults::Worth::Remembered};
// The build the reminder was last raised for, or whose window the user last saw.
inline const SettingValue<QString> updateNotifiedBuild{"mrlUpdateNotifiedBuild", QString()};
// The signed-archive updater's own: downloading found updates by itself, and the build the user skipped.
inline const SettingValue<bool> updateAutoDownload{"mrlUpdateAutoDownload", true};
inline const SettingValue<QString> updateSkippedBuild{"mrlUpdateSkippedBuild", QString()};
} // namespace Setting
