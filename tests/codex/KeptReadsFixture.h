#pragma once

// The thread reads a task page asks (the observer's kept reads) built alone over a bridge (the fake one unless
// told), for tests of a page's parts that need no observer. No Codex app runs, so the first read of a thread asks for the four at
// once; the fake answers no such run, and each read then runs alone, as the tests' scenarios expect.

#include "codex/BridgeFixture.h"
#include "codex/CodexReadKeeper.h"
#include "codex/CodexThreadReads.h"
#include "fakes/FakeCodexAppProcess.h"
#include "fakes/TestSupport.h"

#include <QDir>
#include <QFile>

namespace keptreadsfixture {

inline void emptyHome() {
    const QString home = testsupport::testRoot() + QStringLiteral("/empty-codex-home");
    QDir().mkpath(home);
    qputenv("CODEX_HOME", QFile::encodeName(home));
}

struct KeptReads {
    static constexpr int kLookAgainMs = 60000;
    // ownHome: CODEX_HOME is set to an empty folder of the test's, where no answer is ever stamped, so every
    // read runs the bridge as the scenario says (the user's own home could hold answers by time).
    explicit KeptReads(const CodexBridge& bridge = bridgefixture::bridge(), bool ownHome = true)
        : keeper(bridge, app, kLookAgainMs), reads(bridge, keeper, app, kLookAgainMs) {
        if (ownHome)
            emptyHome();
    }
    FakeCodexAppProcess app;
    CodexReadKeeper keeper;
    CodexThreadReads reads;
};

} // namespace keptreadsfixture
