#pragma once

#include "platform/SettingValue.h"

namespace Setting {
// Terms found in the user's corrections join the vocabulary at once instead of being proposed.
inline const SettingValue<bool> voiceAutoTerms{"voiceAutoTerms", false};
} // namespace Setting
