/*
 * Passes a call on to CodexBridgeRunner and counts, around it, the runs whose verb changes
 * threads. A keeper of reads can compare changes() from before a read with its value now; a
 * difference means the read may be out of date.
 */
#include "codex/CodexBridge.h"

namespace {

quint64 g_changes = 0;

QCoro::Task<CodexResult<QByteArray>> runCounted(CodexRequest request, std::optional<QByteArray> input,
                                                bool cancellable, std::optional<QString> executable,
                                                CodexCancellation cancellation,
                                                CodexBridgeRunner::Timings timings) {
    // Read before the request is moved away below.
    const quint64 change = request.verb->changesThreads ? 1 : 0;
    g_changes += change;
    CodexResult<QByteArray> result =
        co_await CodexBridgeRunner::run(std::move(request), std::move(input), cancellable,
                                        std::move(executable), std::move(cancellation), timings);
    // Counted for a failed run too. Starting from 4, a send gives 5 while it runs and 6
    // afterwards, so a read begun at 5 also shows as old.
    g_changes += change;
    co_return result;
}

} // namespace

quint64 CodexBridge::changes() {
    return g_changes;
}

// Not a coroutine itself: the run takes its own copies, so a temporary bridge may go away.
QCoro::Task<CodexResult<QByteArray>> CodexBridge::run(CodexRequest request, std::optional<QByteArray> input,
                                                      bool cancellable,
                                                      CodexCancellation cancellation) const {
    return runCounted(std::move(request), std::move(input), cancellable, executable, std::move(cancellation),
                      timings);
}
