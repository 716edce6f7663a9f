#pragma once

#include "platform/OutputMute.h"

#include <QList>

#include <optional>

// The default output as a test sets it: its mute (none: no server answers), the reads and writes asked of it, and
// whether anyone follows it; a change made "elsewhere" is told to those who follow, as the sound server tells it.
class FakeOutputMute final : public OutputMute {
public:
    std::optional<State> device = State{false, true};
    int reads = 0;
    QList<bool> writes;
    bool watching = false;

    QCoro::Task<Outcome> state() override {
        ++reads;
        if (!device)
            co_return Error{Failure::NoServer};
        co_return *device;
    }
    QCoro::Task<Outcome> setMuted(bool muted) override {
        writes.append(muted);
        if (!device)
            co_return Error{Failure::NoServer};
        device->muted = muted;
        co_return *device;
    }
    // Another program mutes or unmutes the output.
    void muteElsewhere(bool muted) {
        if (device)
            device->muted = muted;
        if (watching)
            emit changed();
    }

protected:
    void setWatching(bool on) override { watching = on; }
};
