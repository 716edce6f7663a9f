#pragma once

#include "codex/CodexRecords.h"

#include <functional>
#include <memory>

class TaskReplyReader;

// What the island hands to the task page it hosts. The page is built anew for every task id, and is handed
// the arguments again on every render after.
struct TaskPageArguments {
    CodexTask task;
    // Back to the task list; collapse the island.
    std::function<void()> back;
    std::function<void()> close;
    bool wideDetail = true;
    // Flips the detail width; empty: the page offers no width item.
    std::function<void()> toggleWidth;
    // The back button with the status and name (else the name with a status line).
    bool showsTopicHeader = false;
    // The reading area's greatest height.
    double readingLimit = 120;
    // The open task's reader (the page keeps the one it was built with).
    std::shared_ptr<TaskReplyReader> reader;
};
