#include "platform/CodexLauncher.h"

#include "platform/CodexAppProcess.h"
#include "platform/CodexCliLocator.h"
#include "platform/TerminalCodexLauncher.h"

CodexLauncher& CodexLauncher::shared() {
    // Never destroyed: a `daemon start` still running when the app quits finishes on its own rather than
    // holding up the exit.
    static auto* const launcher =
        new TerminalCodexLauncher(CodexAppProcess::shared(), &CodexCliLocator::configuredPath);
    return *launcher;
}
