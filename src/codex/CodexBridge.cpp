#include "codex/CodexBridge.h"

#include "platform/codex/CodexVerbs.h"

namespace {

quint64 g_changes = 0;

bool changesThreads(const QStringList& arguments) {
    const CodexVerbs::Verb* verb = CodexVerbs::of(arguments);
    return verb && verb->changesThreads;
}

QCoro::Task<CodexResult<QByteArray>> runCounted(QStringList arguments, std::optional<QByteArray> input,
                                                bool cancellable, std::optional<QString> executable,
                                                CodexCancellation cancellation,
                                                CodexBridgeRunner::Timings timings) {
    const quint64 change = changesThreads(arguments) ? 1 : 0;
    g_changes += change;
    CodexResult<QByteArray> result =
        co_await CodexBridgeRunner::run(std::move(arguments), std::move(input), cancellable,
                                        std::move(executable), std::move(cancellation), timings);
    g_changes += change;
    co_return result;
}

} // namespace

quint64 CodexBridge::changes() {
    return g_changes;
}

// Not a coroutine itself: the run takes its own copies, so a temporary bridge may go away.
QCoro::Task<CodexResult<QByteArray>> CodexBridge::run(QStringList arguments, std::optional<QByteArray> input,
                                                      bool cancellable,
                                                      CodexCancellation cancellation) const {
    return runCounted(std::move(arguments), std::move(input), cancellable, executable,
                      std::move(cancellation), timings);
}
