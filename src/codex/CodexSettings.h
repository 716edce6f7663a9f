#pragma once

#include "platform/SettingValue.h"

namespace Setting {
// The followed topics and the selected one, as the store's own JSON record.
inline const SettingData codexFollowedTopics{"codexFollowedTopicsV1"};
// Completion reminders: the baseline, handled turns and Codex's read state.
inline const SettingData codexCompletionReminders{"codexCompletionRemindersV1"};
// An older record of seen turns ({threadID: turnID}), migrated once into the reminders.
inline const SettingValue<QJsonValue> codexSeenTurns{"codexSeenTurns", QJsonValue()};
} // namespace Setting
