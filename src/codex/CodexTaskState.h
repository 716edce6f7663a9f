#pragma once

#include <QString>

// A thread's state as the bridge words it ("working", "waiting", "retrying", "finished", "interrupted",
// "unknown"). Records keep the word parsed once (CodexStateWord); the page's own words ("failed", "error")
// stand beside these as Other. Code that decides by a state reads the parsed value, never compares words.
enum class CodexTaskState { Working, Waiting, Retrying, Finished, Interrupted, Unknown, Other };

namespace CodexTaskStates {

// Any word the bridge does not use (the page's "failed" among them) is Other.
CodexTaskState parse(const QString& word);
// The bridge's word for a state; empty for Other, which has none.
QString word(CodexTaskState state);
// Codex works on the turn (or retries it). A thread that waits for the user is not running.
bool running(CodexTaskState state);
// The turn is not over: it runs, or it waits for the user's answer or approval. What such a thread shows may
// change at any moment, so nothing of it is kept, and the page polls it as a live one.
bool turnOpen(CodexTaskState state);
// The turn ended, finished or interrupted.
bool turnEnded(CodexTaskState state);

} // namespace CodexTaskStates
