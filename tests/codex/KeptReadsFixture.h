#pragma once

// The thread reads a task page asks (the observer's kept reads) built alone over the fake bridge, for tests of
// a page's parts that need no observer. No Codex app runs, so the first read of a thread asks for the four at
// once; the fake answers no such run, and each read then runs alone, as the tests' scenarios expect.

#include "codex/BridgeFixture.h"
#include "codex/CodexReadKeeper.h"
#include "codex/CodexThreadReads.h"
#include "fakes/FakeCodexAppProcess.h"

namespace keptreadsfixture {

struct KeptReads {
    static constexpr int kLookAgainMs = 60000;
    FakeCodexAppProcess app;
    CodexReadKeeper keeper{bridgefixture::bridge(), app, kLookAgainMs};
    CodexThreadReads reads{bridgefixture::bridge(), keeper, app, kLookAgainMs};
};

} // namespace keptreadsfixture
