#pragma once

#include "platform/Result.h"
#include "platform/SharedBackend.h"
#include "platform/WatchCount.h"

#include <QObject>

#include <QCoroTask>

// The default sound output's mute switch. A holder takes one; tests run the PulseAudio backend against a
// private server. While watched, changed() tells that the default output or its mute may have changed (another
// program muted it, another output became the default, the server went). Main thread; the work runs elsewhere.
class OutputMute : public QObject, public WatchCount, public SharedBackend<OutputMute> {
    Q_OBJECT
public:
    struct State {
        bool muted = false;
        bool settable = false;
    };
    enum class Failure {
        NoServer,    // nothing to ask, or it did not answer in time
        NoDevice,    // no default output
        Unconfirmed, // the change was refused, or reading it back shows otherwise
    };
    // A failed read or write reads back as no server.
    struct Error {
        Failure failure = Failure::NoServer;
        static Error emptyResult() { return Error{}; }
    };
    using Outcome = Result<State, Error>;

    using QObject::QObject;
    virtual QCoro::Task<Outcome> state() = 0;
    // Sets the default output's mute and reads it back: the state read after the change.
    virtual QCoro::Task<Outcome> setMuted(bool muted) = 0;

signals:
    void changed();
};
