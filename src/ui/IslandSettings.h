#pragma once

#include "platform/SettingValue.h"

// The island's settings. The island owns them; the task page, the previews, dictation and the settings
// window read several of them, so they are declared here, below all of those.
namespace Setting {
// "floating" selects floating mode; anything else (or nothing) is island mode.
inline const SettingValue<QString> windowMode{"windowMode", QStringLiteral("island")};
// The screen of island mode and of floating mode: a display identifier, or (from older versions) a screen
// number that the placement replaces by the identifier.
inline const SettingValue<QString> displayID{"displayID", QString()};
inline const SettingValue<QString> floatingDisplayID{"floatingDisplayID", QString()};
// Where the floating header stands inside the screen's visible area, as fractions (0, 0 = lower left).
inline const SettingValue<double> floatingPositionX{"floatingPositionX", 0.5};
inline const SettingValue<double> floatingPositionY{"floatingPositionY", 0.0};
// Hide every island window while another application covers the island's screen.
inline const SettingValue<bool> hideInFullscreen{"hideInFullscreen", false};
// Clicks outside the island leave the panel open.
inline const SettingValue<bool> pinExpandedPanel{"pinExpandedPanel", false};
inline const SettingValue<bool> largeIslandFont{"largeIslandFont", true};
// Task rows on two lines.
inline const SettingValue<bool> taskDescriptionDetailed{"taskDescriptionDetailed", false};
// X11 has no system glass for the edges to switch on.
inline const SettingValue<bool> passiveGlassEdges{"passiveGlassEdges", false};
// The dictation shortcut is pressed once to start and once more to stop instead of held. The dictation's
// setting; the island's quick settings read it too.
inline const SettingValue<bool> voiceToggle{"voiceToggle", false};
// The reply page uses the wide body.
inline const SettingValue<bool> wideConversationDetail{"wideConversationDetail", true};

inline const QString kFloatingWindowMode = QStringLiteral("floating");
} // namespace Setting
