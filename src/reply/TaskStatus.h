#pragma once

#include "l10n/Localization.h"

#include <QString>

#include <optional>

// What a task's state looks like wherever it is shown (the task page's header, the island's rows): a
// sentence for the state and the symbol for the state and whether its finished result is still unread.
namespace TaskStatus {

// Codex's states as CodexTaskStates parses them ("finished" reads "有新结果"), then the page's own words:
// "failed" (an interrupted turn that Codex reports failed) "本轮失败，展开查看", "error" (the page could not
// read the thread) "更新失败，展开查看"; any other word "状态未知".
LocalizedText label(const QString& state);
// The icon's name in resources/icons; none for a finished result already seen.
std::optional<QString> symbol(const QString& state, bool unread);

} // namespace TaskStatus
