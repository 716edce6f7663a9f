#pragma once

// Runs the bridge executable `marlune-codex` once per request.
//
// How to call it (from the main thread, inside a QCoro coroutine):
//
//     auto task = CodexCancelToken::create();   // stands for the calling flow; keep it to stop the flow
//     CodexResult<QByteArray> out = co_await CodexBridgeRunner::run(
//         CodexRequest(CodexVerbs::kTasks), std::nullopt, /*cancellable*/ true, std::nullopt, task);
//     if (!out) { /* out.error(): CodexError (Cancelled, ResponseTooLarge, FileReadUnknown, …) */ }
//     // elsewhere: task->cancel();  a cancellable call then ends with CodexError::Kind::Cancelled
//
// request is the verb's row of the table, its operand and its options (platform/codex/CodexRequest.h), from which
// the bridge's command line is written here, once; input, when given, is written to the bridge's standard input
// (otherwise stdin is /dev/null). The result is the bridge's standard output when it
// exits 0; decoding it is the caller's business. Each verb runs on the serial queue the verb table
// (platform/codex/CodexVerbs.h) names for it, so at most one bridge runs per queue: the status poll, the connection
// check, the effort reads, the watch (it waits for the owner to tell of a change) and the rest. A run is bounded
// by the table's bound for its verb: 45 s (180 s for a creation, an hour for the watch), then SIGTERM to its
// process group and SIGKILL after a short grace; standard output is capped at 64 MiB. A verb the table marks
// with a failure record may exit 1 with that record, which the result then carries. helperOverride names
// another executable to run
// instead of the bundled bridge (tests use it); without it the bridge next to the app's executable is run and
// the Codex CLI, when found, is passed as "--codex <path>".

#include "codex/CodexError.h"
#include "platform/codex/CodexRequest.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// A flow's cancellation, shared by the flow and its owner (the calling task). Thread-safe;
// once cancelled it stays cancelled.
class CodexCancelToken {
public:
    static std::shared_ptr<CodexCancelToken> create();
    // A flow the user asked for again (a retry, the read after a send): a read it makes is not held back by
    // the wait that follows an earlier failure of the same read (CodexThreadReads).
    static std::shared_ptr<CodexCancelToken> createRetry();
    bool isRetry() const { return m_retry; }

    void cancel();
    bool isCancelled() const;

    // Runs handler on cancel() (on the cancelling thread), or at once when already cancelled.
    quint64 addHandler(std::function<void()> handler);
    void removeHandler(quint64 id);

private:
    mutable QMutex m_mutex;
    bool m_cancelled = false;
    bool m_retry = false; // set before the token is shared, never after
    quint64 m_nextId = 1;
    std::map<quint64, std::function<void()>> m_handlers;
};

namespace CodexBridgeRunner {

// Output beyond this many bytes makes the call fail with ResponseTooLarge.
constexpr qint64 kMaxOutputBytes = 64LL * 1024 * 1024;
// Prepended to the app's PATH for the bridge (the app's own entries follow, empty and relative ones dropped).
constexpr const char* kPathPrefix = "/usr/local/bin:/usr/bin:/bin";

// A run's bounds; the app keeps these, tests shorten them on the bridge they inject.
struct Timings {
    std::chrono::milliseconds standard{45000};
    std::chrono::milliseconds createNew{180000};
    std::chrono::milliseconds grace{2000}; // SIGTERM → SIGKILL, and the wait for leftovers holding stdout
    std::chrono::milliseconds watch{3600000};
};

// One run of the bridge for any verb (a read, a send, a rename, the watch), as described above.
QCoro::Task<CodexResult<QByteArray>> run(CodexRequest request, std::optional<QByteArray> input,
                                         bool cancellable, std::optional<QString> helperOverride,
                                         std::shared_ptr<CodexCancelToken> task = {}, Timings timings = {});

} // namespace CodexBridgeRunner
