#pragma once

#include "codex/CodexRecords.h"

#include <QString>

#include <functional>

// What the island hands to the new-session composer it hosts. The composer is built anew for every project.
struct ComposerPageArguments {
    QString projectID;
    // Back to the project's session browser; collapse the island.
    std::function<void()> back;
    std::function<void()> close;
    // A session the composer started, called once with its task: its task page opens when it still applies.
    // It may run after the composer has gone (a creation outlives its form).
    std::function<void(const CodexTask&)> completed;
};
