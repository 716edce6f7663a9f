#pragma once

#include "codex/CodexBridgeRunner.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

// A flow's cancellation as the Codex calls take it; null means the call cannot be stopped from outside.
using CodexCancellation = std::shared_ptr<CodexCancelToken>;

// The bridge executable a Codex call runs. A service that calls the bridge takes one in its constructor and
// passes it on to every call; `CodexBridge{}` is the app's own bridge (marlune-codex next to the app), tests
// name the fake bridge instead.
struct CodexBridge {
    CodexBridge() = default;
    explicit CodexBridge(std::optional<QString> executable, CodexBridgeRunner::Timings timings = {})
        : executable(std::move(executable)), timings(timings) {}

    // None: the app's own bridge.
    std::optional<QString> executable;
    // Bounds of each run; tests shorten them.
    CodexBridgeRunner::Timings timings;

    // One run through CodexBridgeRunner::readSnapshot (queues, bounds and errors are described there).
    QCoro::Task<CodexResult<QByteArray>> run(QStringList arguments, std::optional<QByteArray> input,
                                             bool cancellable, CodexCancellation cancellation = {}) const;
};
