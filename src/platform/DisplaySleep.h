#pragma once

#include <QString>

#include <QCoroTask>

#include <optional>

// Keeps the display from sleeping while the user is idle. A holder takes one; tests run the D-Bus backend
// against fake services on a private bus. Main thread only.
class DisplaySleep {
public:
    // A held inhibition: which service holds it and its handle there.
    struct Inhibition {
        enum class Service { Portal, ScreenSaver, SessionManager };
        Service service = Service::Portal;
        QString request; // the portal's request object, closed to release
        quint32 cookie = 0;
        bool operator==(const Inhibition&) const = default;
    };

    virtual ~DisplaySleep() = default;
    // Asks the desktop's services in turn; none when no service took it.
    virtual QCoro::Task<std::optional<Inhibition>> inhibit(QString reason) = 0;
    // False when the service did not confirm the release (the inhibition may still hold).
    virtual QCoro::Task<bool> release(Inhibition inhibition) = 0;
    // Sends the release without waiting for the answer (at exit).
    virtual void releaseNow(const Inhibition& inhibition) = 0;

    // The session bus's services.
    static DisplaySleep& shared();
};
