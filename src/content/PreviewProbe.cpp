/*
 * Runs a helper program on a detached thread and hands its result over through a future. Thread
 * and probe share the Run, so the child and the promise stay valid for the thread when the probe
 * goes first.
 */
#include "content/PreviewProbe.h"

#include "platform/BesideExecutable.h"
#include "platform/Log.h"

#include <QPromise>

#include <thread>

struct PreviewProbe::Run {
    ChildProcess child;
    QPromise<ChildRunResult> promise;
};

PreviewProbe::PreviewProbe(const QString& program, const QStringList& arguments,
                           std::chrono::milliseconds timeout, qint64 maxOutputBytes)
    : m_run(std::make_shared<Run>()) {
    m_result = m_run->promise.future();
    m_run->promise.start();
    ChildProcess::Options options;
    options.program = besideExecutable(program);
    options.arguments = arguments;
    options.errors = ChildProcess::Stream::Null;
    options.endsWithParent = true;
    // A helper has nothing to save: stopped, it goes at once.
    options.grace = std::chrono::milliseconds(200);
    // Not the global pool: the application waits for that one as it ends.
    std::thread([run = m_run, options, timeout, maxOutputBytes, program] {
        const ChildRunResult result = run->child.run(options, std::nullopt, timeout, maxOutputBytes);
        // A run cancelled before its start is an end that was asked for, so it is not logged as a
        // failed start.
        if (!result.started && !result.cancelled)
            qCWarning(lcApp) << "preview helper did not start:" << program << result.error;
        else if (result.timedOut)
            qCInfo(lcApp) << "preview helper stopped at its time:" << program;
        // A failed or timed-out run is delivered as a result too: whoever holds the future tells
        // the cases apart by the fields of ChildRunResult.
        run->promise.addResult(result);
        run->promise.finish();
    }).detach();
}

PreviewProbe::~PreviewProbe() {
    m_run->child.cancel();
}
