#pragma once

#include "codex/CodexRecords.h"
#include "codex/CodexTaskState.h"

#include <QString>

#include <optional>

// The observer's texts and quota figures as plain functions of what it knows. Texts are rendered in the current
// interface language at each call.
namespace CodexTexts {

// The quota bucket that is shown: "codex", else "legacy".
std::optional<CodexBucket> quota(const CodexSnapshot& snapshot);
// The bucket's window of that length, when the limits are fresh at now (or held: shown past their age as last
// read) and the window is sound and not yet reset.
std::optional<CodexWindow> window(const CodexSnapshot& snapshot, double minutes, double now,
                                  bool held = false);
// The rounded remaining percentage of the five-hour window, else the weekly one, else "—".
QString summary(const std::optional<CodexSnapshot>& snapshot, double now, bool held = false);
// The count line: waiting wins over working, then retrying, unread, unknown.
QString taskCountText(int working, int waiting, int unread, bool unknown, int retrying);

// What the task list shows for a thread. state is its live state; updateFailed says an update failed (the
// observer's error, or a fresh snapshot marking the thread's sync as failed); refreshing that a full read is in
// flight; unread that the thread's finished turn is still unread.
QString listText(const CodexTask& task, CodexTaskState state, bool updateFailed, bool refreshing,
                 bool unread);

} // namespace CodexTexts
