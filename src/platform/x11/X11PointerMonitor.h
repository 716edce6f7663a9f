#pragma once

#include "platform/FileDescriptor.h"
#include "platform/GlobalPointerMonitor.h"

#include <QByteArray>

#include <atomic>
#include <thread>

// XInput2 raw button presses on the root window, read by a thread of its own on a private connection: raw
// events reach every client, also while another one grabs the pointer, and a still pointer costs nothing
// (the thread sleeps in poll()).
class X11PointerMonitor final : public GlobalPointerMonitor {
    Q_OBJECT
public:
    explicit X11PointerMonitor(QObject* parent = nullptr);
    ~X11PointerMonitor() override;

    static bool available();

    PointerState pointer() const override;

    // The thread has selected the events and waits for them.
    bool listening() const { return m_listening.load(); }
    // The reading thread's id (as in /proc/self/task/<id>); 0 while it does not run.
    qint64 threadID() const { return m_threadID.load(); }

private:
    void run();
    void report(void* display, unsigned long pidAtom, int button);

    QByteArray m_displayName;
    // A byte here ends the reading thread's wait.
    FileDescriptor m_wakeRead;
    FileDescriptor m_wakeWrite;
    std::atomic<bool> m_listening{false};
    std::atomic<qint64> m_threadID{0};
    std::thread m_thread;
};
