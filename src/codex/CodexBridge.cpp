#include "codex/CodexBridge.h"

// Not a coroutine itself: the runner's coroutine takes its own copies, so a temporary bridge may go away.
QCoro::Task<CodexResult<QByteArray>> CodexBridge::run(QStringList arguments, std::optional<QByteArray> input,
                                                      bool cancellable,
                                                      CodexCancellation cancellation) const {
    return CodexBridgeRunner::readSnapshot(std::move(arguments), std::move(input), cancellable, executable,
                                           std::move(cancellation), timings);
}
