#pragma once

#include "platform/DisplaySleep.h"

#include <QDBusConnection>
#include <QDBusMessage>

// The desktop's idle inhibitors, tried in this order: the XDG portal's Inhibit (flag 8, idle; released by
// closing the request it answers), org.freedesktop.ScreenSaver (Inhibit/UnInhibit), then GNOME's session manager
// (Inhibit with flag 8/Uninhibit). A service that is not there, does not know the call, or does not answer within
// kCallTimeoutMs is skipped for the next; any other refusal ends the attempt. When every one was skipped, there
// is no such service here. logind's "idle" lock is not used:
// no desktop reads it for the screen.
class DBusDisplaySleep final : public DisplaySleep {
public:
    static constexpr int kCallTimeoutMs = 2000;

    explicit DBusDisplaySleep(QDBusConnection bus);

    QCoro::Task<Held> inhibit(QString reason) override;
    QCoro::Task<bool> release(Inhibition inhibition) override;
    void releaseNow(const Inhibition& inhibition) override;

    // Whether an error sends the attempt on to the next service.
    static bool tryNext(const QString& errorName);

private:
    QDBusMessage releaseCall(const Inhibition& inhibition) const;

    QDBusConnection m_bus;
};
