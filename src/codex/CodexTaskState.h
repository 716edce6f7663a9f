#pragma once

#include <QString>

// A thread's state as the bridge words it ("working", "waiting", "retrying", "finished", "interrupted",
// "unknown"). Records keep the word they were sent (an unknown word included, and the page's own "failed"
// beside them); code that decides by a state reads it through parse(), never by comparing words.
enum class CodexTaskState { Working, Waiting, Retrying, Finished, Interrupted, Unknown, Other };

namespace CodexTaskStates {

// Any word the bridge does not use (the page's "failed" among them) is Other.
CodexTaskState parse(const QString& word);
// Codex works on the turn (or retries it). A thread that waits for the user is not running.
bool running(CodexTaskState state);
// The turn is not over: it runs, or it waits for the user's answer or approval. What such a thread shows may
// change at any moment, so nothing of it is kept, and the page polls it as a live one.
bool turnOpen(CodexTaskState state);
// The turn ended, finished or interrupted.
bool turnEnded(CodexTaskState state);

} // namespace CodexTaskStates
