#pragma once

#include "platform/SharedBackend.h"

#include <QtGlobal>

#include <optional>

// What the application launches that opens a window of its own (the terminal a Codex session opens in, the file
// manager): the application's floating windows stay above every window the window manager stacks, so the
// desktop's backend lets that window in front of them when it maps. A service that launches such a program
// takes one in its constructor; tests pass tests/fakes/FakeLaunchedWindows.
class LaunchedWindows : public SharedBackend<LaunchedWindows> {
public:
    virtual ~LaunchedWindows() = default;
    // A program that opens a window was just started; pid is its process when known (a file manager asked over
    // D-Bus shows its window from a process of its own). Main thread only.
    virtual void launched(std::optional<qint64> pid) = 0;
};
