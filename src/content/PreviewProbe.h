#pragma once

#include "platform/ChildProcess.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

// One run of a preview's helper program (marlune-archive: next to this executable), which
// reads an outside file where the app can stop it: on a thread of its own, bounded in time and in output, its
// end given as a future. Destroying the probe stops the helper at once; nobody ever waits for the thread, so a
// quit never waits on a preview's read.
class PreviewProbe {
public:
    PreviewProbe(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout,
                 qint64 maxOutputBytes);
    ~PreviewProbe();
    PreviewProbe(const PreviewProbe&) = delete;
    PreviewProbe& operator=(const PreviewProbe&) = delete;

    // Finishes once the helper is reaped (cancelled set when the probe went first).
    QFuture<ChildRunResult> result() const { return m_result; }

private:
    struct Run;
    std::shared_ptr<Run> m_run;
    QFuture<ChildRunResult> m_result;
};
