#pragma once

#include "platform/SettingValue.h"

namespace Setting {
// Terms found in the user's corrections join the vocabulary at once instead of being proposed.
inline const SettingValue<bool> voiceAutoTerms{"voiceAutoTerms", false};
// The model download service (an HTTPS address): the model catalogue and a mirror of every model file. It has
// no known address, so by default there is none: model files come from the hub and the catalogue check fails.
inline const SettingValue<QString> voiceModelService{"voiceModelService", QString()};
// The public model hub that the model repositories live on (an HTTPS address).
inline const SettingValue<QString> voiceModelHub{"voiceModelHub", QStringLiteral("https://huggingface.co")};
} // namespace Setting
