#pragma once

#include "platform/Result.h"
#include "platform/SharedBackend.h"

#include <QString>

#include <QCoroTask>

// Keeps the display from sleeping while the user is idle. A holder takes one; tests run the D-Bus backend
// against fake services on a private bus. Main thread only.
class DisplaySleep : public SharedBackend<DisplaySleep> {
public:
    // A held inhibition: which service holds it and its handle there.
    struct Inhibition {
        enum class Service { Portal, ScreenSaver, SessionManager };
        Service service = Service::Portal;
        QString request; // the portal's request object, closed to release
        quint32 cookie = 0;
        bool operator==(const Inhibition&) const = default;
    };

    // Why no inhibition was taken.
    struct Refusal {
        enum class Reason {
            NoService, // none of the services is on the bus (or answers)
            Refused,   // a service said no, or answered in another form
        };
        Reason reason = Reason::Refused;
        static Refusal emptyResult() { return Refusal{}; }
    };
    using Held = Result<Inhibition, Refusal>;

    virtual ~DisplaySleep() = default;
    // Asks the desktop's services in turn.
    virtual QCoro::Task<Held> inhibit(QString reason) = 0;
    // False when the service did not confirm the release (the inhibition may still hold).
    virtual QCoro::Task<bool> release(Inhibition inhibition) = 0;
    // Sends the release without waiting for the answer (at exit).
    virtual void releaseNow(const Inhibition& inhibition) = 0;
};
