/*
 * Gets the shared CodexLauncher through the SharedBackend template on each call.
 */
#include "platform/codex/CodexLauncher.h"

#include "platform/SharedBackend.h"

CodexLauncher& CodexLauncher::shared() {
    return SharedBackend<CodexLauncher>::shared();
}
