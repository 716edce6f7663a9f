#pragma once

#include "codex/CodexBridgeRunner.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

// A flow's cancellation as the Codex calls take it; null means the call cannot be stopped from outside.
using CodexCancellation = std::shared_ptr<CodexCancelToken>;

// The bridge executable a Codex call runs. A service that calls the bridge takes one in its constructor and
// passes it on to every call; `CodexBridge{}` is the app's own bridge (marlune-codex next to the app), tests
// name the fake bridge instead. It keeps nothing: the reads that may be given from what was kept ask the
// observer's keepers (CodexReadKeeper, CodexThreadReads), which run a bridge when nothing kept holds.
struct CodexBridge {
    CodexBridge() = default;
    explicit CodexBridge(std::optional<QString> executable, CodexBridgeRunner::Timings timings = {})
        : executable(std::move(executable)), timings(timings) {}

    // None: the app's own bridge.
    std::optional<QString> executable;
    // Bounds of each run; tests shorten them.
    CodexBridgeRunner::Timings timings;

    // One run through CodexBridgeRunner::run (queues, bounds and errors are described there).
    QCoro::Task<CodexResult<QByteArray>> run(CodexRequest request, std::optional<QByteArray> input,
                                             bool cancellable, CodexCancellation cancellation = {}) const;

    // Counts each change to Codex's threads handed to a bridge (a rename, a send, an effort change, a new
    // session) once as it starts and once as it ends: a read kept from before or during one is not given again.
    static quint64 changes();
};
