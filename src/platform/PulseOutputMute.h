#pragma once

#include "platform/OutputMute.h"

#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <memory>

// The default sink of the session's PulseAudio (or PipeWire's PulseAudio) server, through libpulse: each call
// connects anew (never starting a server), on a queue of its own, and gives up after the timeout. While watched,
// one more connection, with libpulse's own thread, subscribes to the server's sink and server events; a burst of
// events is told as one changed() on the main thread. A server that goes after the subscription was made is
// looked for once more (libpulse then waits for a session server to appear).
class PulseOutputMute final : public OutputMute {
    Q_OBJECT
public:
    explicit PulseOutputMute(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    ~PulseOutputMute() override;

    QCoro::Task<Outcome> state() override;
    QCoro::Task<Outcome> setMuted(bool muted) override;

    // Blocking: the default sink's mute, set first to *change when given.
    static Outcome run(std::optional<bool> change, std::chrono::milliseconds timeout);

protected:
    void setWatching(bool on) override;

private:
    struct Watch;
    // From libpulse's thread: one changed() is on its way to the main thread until it is emitted.
    void tell(bool lost);

    std::chrono::milliseconds m_timeout;
    QThreadPool m_queue;
    std::unique_ptr<Watch> m_watch;
    std::atomic<bool> m_telling{false};
};
