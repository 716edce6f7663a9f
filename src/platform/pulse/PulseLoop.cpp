/*
 * Builds a threaded loop and its context in the constructor, leaving null members when either
 * cannot be made, and connects the context before the loop's thread runs in start().
 */
#include "platform/pulse/PulseLoop.h"

#include <pulse/error.h>

PulseLoop::PulseLoop() {
    m_loop = pa_threaded_mainloop_new();
    if (m_loop)
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Marlune");
}

PulseLoop::~PulseLoop() {
    if (m_loop)
        pa_threaded_mainloop_stop(m_loop); // joins the thread: no callback runs after this
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
    }
    if (m_loop)
        pa_threaded_mainloop_free(m_loop);
}

bool PulseLoop::start(pa_context_notify_cb_t onState, pa_context_subscribe_cb_t onEvent, void* userdata,
                      pa_context_flags_t flags) {
    if (!m_context)
        return false;
    // Both callbacks are in place before the connection is begun and the thread started, so the
    // first state change is not missed.
    pa_context_set_state_callback(m_context, onState, userdata);
    pa_context_set_subscribe_callback(m_context, onEvent, userdata);
    return pa_context_connect(m_context, nullptr, pa_context_flags_t(flags | PA_CONTEXT_NOAUTOSPAWN),
                              nullptr) >= 0 &&
           pa_threaded_mainloop_start(m_loop) >= 0;
}

QString PulseLoop::reason() const {
    return QString::fromUtf8(pa_strerror(pa_context_errno(m_context)));
}
