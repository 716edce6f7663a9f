/*
 * Reads or changes the default sink's mute over a short-lived connection. state() and setMuted()
 * await a pool job that blocks in run(), which connects a PulseSession, asks the server for the
 * default sink's name and reads that sink; a change is sent and then read back. The libpulse
 * callbacks write through userdata into locals of the waiting functions, and they run while the
 * session dispatches its loop, on the same thread, so no lock is needed. One deadline covers the
 * whole sequence.
 */
#include "platform/pulse/PulseOutputMute.h"

#include "platform/PoolJob.h"
#include "platform/pulse/PulseServerWatch.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/subscribe.h>

#include <functional>

namespace {

using Clock = std::chrono::steady_clock;
using Failure = OutputMute::Failure;

// One connection to the server with its own loop, run by hand until a condition holds or the deadline passes.
class PulseSession {
public:
    explicit PulseSession(Clock::time_point deadline) : m_deadline(deadline) {
        m_loop = pa_mainloop_new();
        if (m_loop)
            m_context = pa_context_new(pa_mainloop_get_api(m_loop), "Marlune");
    }
    ~PulseSession() {
        // The context goes before the loop, because it works through the loop's API.
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        if (m_loop)
            pa_mainloop_free(m_loop);
    }
    PulseSession(const PulseSession&) = delete;
    PulseSession& operator=(const PulseSession&) = delete;

    pa_context* context() const { return m_context; }

    bool connect() {
        if (!m_context || pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        return runUntil([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; });
    }

    // Runs the operation to its end; false when it failed to start, the connection broke or time ran out.
    bool finish(pa_operation* operation) {
        if (!operation)
            return false;
        const bool done =
            runUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        // Done means that the reply came, not that the server agreed: a cancelled operation also
        // stops running, and a refusal is seen only by the callback. Callers therefore check what
        // their callback stored as well.
        const bool completed = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return completed;
    }

private:
    // The condition is tested before the connection and the clock, so a result that has already
    // arrived counts even when the deadline has just passed.
    bool runUntil(const std::function<bool()>& done) {
        while (!done()) {
            const pa_context_state_t state = pa_context_get_state(m_context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
                return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(m_deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            // The wait is in microseconds and must not be negative, which would block without
            // limit; the check above ensures that. With 1,700,000 left, one round waits at most
            // 1,000,000 and the loop then looks at the clock again. The cap also keeps the value
            // within an int.
            if (pa_mainloop_prepare(m_loop, int(std::min<qint64>(left.count(), 1'000'000))) < 0 ||
                pa_mainloop_poll(m_loop) < 0 || pa_mainloop_dispatch(m_loop) < 0)
                return false;
        }
        return true;
    }

    Clock::time_point m_deadline;
    pa_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};

struct SinkRead {
    bool found = false;
    bool failed = false;
    bool muted = false;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* name = static_cast<QByteArray*>(userdata);
    // Copies the name, since info is valid only during the callback. Without a default sink the
    // name stays empty, which run() reports as NoDevice.
    if (info && info->default_sink_name)
        *name = QByteArray(info->default_sink_name);
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    auto* read = static_cast<SinkRead*>(userdata);
    // For a sink that exists, libpulse calls this once with the info and eol 0, then once more
    // with a positive eol and no info, which must leave the result as it is. A negative eol is an
    // error, such as an unknown name.
    if (eol < 0) {
        read->failed = true;
    } else if (eol == 0 && info) {
        read->found = true;
        read->muted = info->mute != 0;
    }
}

void onSuccess(pa_context*, int success, void* userdata) {
    *static_cast<bool*>(userdata) = success != 0;
}

SinkRead readSink(PulseSession& session, const QByteArray& name) {
    SinkRead read;
    if (!session.finish(
            pa_context_get_sink_info_by_name(session.context(), name.constData(), onSinkInfo, &read)))
        read.failed = true;
    return read;
}

} // namespace

PulseOutputMute::PulseOutputMute(std::chrono::milliseconds timeout) : m_timeout(timeout) {
    // One thread makes the jobs run one after another, so a read queued after a change sees its
    // result.
    m_queue.setMaxThreadCount(1);
}

PulseOutputMute::~PulseOutputMute() {
    m_watch.reset();
    m_queue.waitForDone();
}

void PulseOutputMute::setWatching(bool on) {
    if (on && !m_watch) {
        m_watch = std::make_unique<PulseServerWatch>(
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER));
        connect(m_watch.get(), &PulseServerWatch::changed, this, &OutputMute::changed);
    } else if (!on) {
        m_watch.reset();
    }
}

OutputMute::Outcome PulseOutputMute::run(std::optional<bool> change, std::chrono::milliseconds timeout) {
    PulseSession session(Clock::now() + timeout);
    if (!session.connect())
        return Error{Failure::NoServer};
    QByteArray sink;
    if (!session.finish(pa_context_get_server_info(session.context(), onServerInfo, &sink)))
        return Error{Failure::NoServer};
    if (sink.isEmpty())
        return Error{Failure::NoDevice};
    SinkRead read = readSink(session, sink);
    // An unknown sink fails the read but leaves the context ready, hence NoDevice; a connection
    // that broke during the read gives NoServer.
    if (!read.found)
        return Error{read.failed && pa_context_get_state(session.context()) != PA_CONTEXT_READY
                         ? Failure::NoServer
                         : Failure::NoDevice};
    if (change) {
        bool accepted = false;
        const bool done = session.finish(pa_context_set_sink_mute_by_name(
            session.context(), sink.constData(), *change ? 1 : 0, onSuccess, &accepted));
        if (!done || !accepted)
            return Error{Failure::Unconfirmed};
        // Success only says that the server took the request; the state reported comes from a
        // fresh read.
        read = readSink(session, sink);
        if (!read.found || read.muted != *change)
            return Error{Failure::Unconfirmed};
    }
    return State{read.muted, true};
}

QCoro::Task<OutputMute::Outcome> PulseOutputMute::state() {
    PoolJob<Outcome> job(m_queue, [timeout = m_timeout] { return run(std::nullopt, timeout); });
    const Outcome outcome = co_await job;
    co_return outcome;
}

QCoro::Task<OutputMute::Outcome> PulseOutputMute::setMuted(bool muted) {
    PoolJob<Outcome> job(m_queue, [muted, timeout = m_timeout] { return run(muted, timeout); });
    const Outcome outcome = co_await job;
    co_return outcome;
}
