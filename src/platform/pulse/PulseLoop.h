#pragma once

#include <QString>

#include <pulse/context.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

// One libpulse context on a threaded loop of its own (through PulseLibrary). Its callbacks run on the loop's
// thread with the loop's lock held; any other thread takes the lock for its own calls. Going, it stops the loop
// first (which joins its thread, so no callback runs afterwards), then disconnects and frees the context.
class PulseLoop {
public:
    PulseLoop();
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    // Sets the callbacks, connects with flags (PA_CONTEXT_NOAUTOSPAWN added: a server is never started) and
    // starts the loop's thread; false when any of it failed.
    bool start(pa_context_notify_cb_t onState, pa_context_subscribe_cb_t onEvent, void* userdata,
               pa_context_flags_t flags);

    pa_context* context() const { return m_context; }
    void lock() const { pa_threaded_mainloop_lock(m_loop); }
    void unlock() const { pa_threaded_mainloop_unlock(m_loop); }
    // The context's last error, in libpulse's words.
    QString reason() const;

private:
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
};
