#pragma once

#include "platform/SettingValue.h"
// "voiceToggle" is declared once, with the island's settings, which read it too.
#include "ui/IslandSettings.h"

namespace Setting {
// "polish" or "raw"; any value other than "raw" polishes.
inline const SettingValue<QString> voiceMode{"voiceMode", QStringLiteral("polish")};
inline const SettingValue<bool> voiceOverwrite{"voiceOverwrite", false};
inline const SettingValue<bool> voiceKeepAudio{"voiceKeepAudio", false};
// The microphone's device id; empty: the system's default input.
inline const SettingValue<QString> voiceInputUID{"voiceInputUID", QString()};
// Free text sent with each polish.
inline const SettingValue<QString> voicePreferences{"voicePreferences", QString()};
// The shortcut's key code (63: the Fn key, or its stand-in) and modifier bits 17 to 20.
inline const SettingValue<qint64> voiceKeyCode{"voiceKeyCode", 63};
inline const SettingValue<qint64> voiceKeyFlags{"voiceKeyFlags", 0};
} // namespace Setting
