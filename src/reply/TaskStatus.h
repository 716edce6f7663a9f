#pragma once

#include "l10n/Localization.h"

#include <QString>

#include <optional>

// What a task's state looks like wherever it is shown (the task page's header, the island's rows): a
// sentence for the state and the symbol for the state and whether its finished result is still unread.
namespace TaskStatus {

// By exact comparison of state; "finished" reads "有新结果", "failed" (an interrupted turn that Codex reports
// failed) "本轮失败，展开查看", an unknown state "状态未知".
LocalizedText label(const QString& state);
// The icon's name in resources/icons; none for a finished result already seen.
std::optional<QString> symbol(const QString& state, bool unread);

} // namespace TaskStatus
