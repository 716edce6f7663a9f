#pragma once

#include <QObject>

#include <functional>

// A call run on a later turn of the event loop, once however often it was asked for before it ran: several
// requests in one turn (a burst of signals, each paint of a frame) coalesce into one run. The owner keeps it as a
// member and names itself as the context, so that a call still posted when the owner goes is dropped with it.
// Main thread (the owner's) only.
class QueuedOnce {
public:
    QueuedOnce(QObject* context, std::function<void()> run);
    QueuedOnce(const QueuedOnce&) = delete;
    QueuedOnce& operator=(const QueuedOnce&) = delete;

    // Posts the call unless one is posted and has not run yet.
    void request();
    // A call is posted and has not run yet.
    bool pending() const { return m_pending; }

private:
    QObject* m_context;
    std::function<void()> m_run;
    bool m_pending = false;
};
