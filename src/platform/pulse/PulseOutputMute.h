#pragma once

#include "platform/OutputMute.h"

#include <QThreadPool>

#include <chrono>
#include <memory>

class PulseServerWatch;

// The default sink of the session's PulseAudio (or PipeWire's PulseAudio) server, through libpulse: each call
// connects anew (never starting a server), on a queue of its own, and gives up after the timeout. While watched,
// a PulseServerWatch follows the server's sink and server events.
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
    std::chrono::milliseconds m_timeout;
    QThreadPool m_queue;
    std::unique_ptr<PulseServerWatch> m_watch;
};
