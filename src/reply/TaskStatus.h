#pragma once

#include "codex/CodexTaskState.h"
#include "l10n/Localization.h"

#include <QObject>
#include <QString>

#include <optional>

class CodexObserver;
struct CodexTask;

// A task's state as the app shows it wherever it shows one (the task page's header, the island's rows), and
// what that looks like: a sentence for the state and the symbol for the state and whether its finished result
// is still unread. The state is a value made once, where it is derived (shown() for the island's lists,
// TaskReplyView::displayState for the page, which starts from shown()); every view decides by it.
namespace TaskStatus {
Q_NAMESPACE

// Codex's states of a thread, then the app's own: Failed, an interrupted turn that Codex reports failed; Error,
// the page could not read the thread; Unknown, the state is not known now (the picture is stale or failed, the
// state unconfirmed, nothing read yet, or a word this app does not know).
enum class State { Working, Waiting, Retrying, Finished, Interrupted, Failed, Error, Unknown };
Q_ENUM_NS(State)

// Codex's state as shown: its "unknown", and any word this app does not know, is Unknown.
State of(CodexTaskState state);
// The state a thread shows in the island's lists, by the observer's picture: Unknown while Codex reports an
// error, the data is stale or the thread's state is unconfirmed (it carries a sync state); Failed for an
// interrupted turn that a read of the thread found failed; else Codex's state.
State shown(const CodexTask& task, const CodexObserver& codex);
// Codex works on the turn (or retries it), or waits for the user's answer: the turn is not over.
bool turnOpen(State state);
// The turn is over: finished, interrupted or failed.
bool turnEnded(State state);

// Codex's states ("finished" reads "有新结果"), then Failed "本轮失败，展开查看", Error "更新失败，展开查看" and
// Unknown "状态未知".
LocalizedText label(State state);
// The icon's name in resources/icons; none for a finished result already seen.
std::optional<QString> symbol(State state, bool unread);

} // namespace TaskStatus
