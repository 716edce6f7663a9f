#pragma once

#include "l10n/Graphemes.h"
#include "platform/SettingValue.h"
#include "platform/ShortcutKeys.h"
// "voiceToggle" is declared once, with the island's settings, which read it too.
#include "ui/IslandSettings.h"

namespace Setting {
// "polish" or "raw"; any value other than "raw" polishes.
inline const SettingValue<QString> voiceMode{"voiceMode", QStringLiteral("polish")};
inline const SettingValue<bool> voiceOverwrite{"voiceOverwrite", false};
inline const SettingValue<bool> voiceKeepAudio{"voiceKeepAudio", false};
// The microphone's device id; empty: the system's default input.
inline const SettingValue<QString> voiceInputUID{"voiceInputUID", QString()};
// Free text sent with each polish, at most 2,000 UTF-8 bytes (limitedPreferences).
inline const SettingValue<QString> voicePreferences{"voicePreferences", QString()};
// The push-to-talk key: an X keysym (Right Ctrl by default) and the KeyModifier bits held with it.
inline const SettingValue<qint64> voiceKeysym{"voiceKeysym", Keysym::kControlR};
inline const SettingValue<qint64> voiceKeyModifiers{"voiceKeyModifiers", 0};
// The key as earlier versions stored it (a key code of their own table, modifier bits 17 to 20): read once
// into the keys above, then removed (ShortcutLogic::migrate).
inline const SettingValue<qint64> earlierVoiceKeyCode{"voiceKeyCode", 63};
inline const SettingValue<qint64> earlierVoiceKeyFlags{"voiceKeyFlags", 0};
// Set while the desktop's accessibility switch is on because dictation switched it on: a run that ends without
// switching it off (killed) leaves it, and the next start switches the switch off.
inline const SettingValue<bool> accessibilitySwitchedOn{"accessibilitySwitchedOn", false,
                                                        Defaults::Worth::Remembered};
} // namespace Setting

// The mode a dictation runs in: the stored "voiceMode" whenever one is stored; absent, "polish" only while a
// relay session is stored. Polishing needs a login that nothing on this desktop writes for a new user, so
// without one the first dictation would only be refused.
inline QString effectiveVoiceMode(const Defaults& defaults, bool relaySession) {
    if (Setting::voiceMode.isSet(defaults) || relaySession)
        return Setting::voiceMode.value(defaults);
    return QStringLiteral("raw");
}

// The polishing preferences as they may be stored and sent: a text of at most 2,000 UTF-8 bytes stays whole; a
// longer one keeps its longest prefix of whole characters within 500 characters and 2,000 bytes. The file is
// the user's to edit, so the polishing step cuts what it reads too.
inline QString limitedPreferences(const QString& text) {
    constexpr qsizetype kMaxBytes = 2000;
    constexpr int kMaxCharacters = 500;
    if (text.toUtf8().size() <= kMaxBytes)
        return text;
    return firstGraphemesWithin(text, kMaxCharacters, kMaxBytes);
}
