/*
 * Defines libpulse functions under their own C names, so code that includes the pulse headers
 * links against these definitions, and forwards calls to the function of the same name in the
 * library opened at run time. A macro turns the one name it is given into a template argument,
 * which fixes the type and the cached pointer, and into a string for the lookup through real() and
 * PulseLibrary::function. A failed lookup is answered with a zero value or, in a few functions
 * where zero would pass for success, with -1.
 */
#include "platform/pulse/PulseLibrary.h"

#include "platform/ModuleLibrary.h"

#include <type_traits>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

QFunctionPointer PulseLibrary::function(const char* name) {
    return ModuleLibrary::function(QStringLiteral("libpulse.so.0"), name);
}

namespace {

// The library's function that the definition Own stands for, found once; null without it.
template <auto Own> auto real(const char* name) {
    using Function = std::remove_pointer_t<decltype(Own)>;
    // One static exists per Own, so the function itself, not just its type, has to be the template
    // argument: pa_mainloop_poll and pa_mainloop_dispatch share a type and would otherwise share
    // one cached pointer. The language makes this initialisation thread-safe. A null result is
    // kept too, so a function not found at its first call is not looked up again.
    static Function* const found = reinterpret_cast<Function*>(PulseLibrary::function(name));
    return found;
}

// Calls the library's function that the definition Own stands for; without it, answers what an allocation failure
// answers (null, zero) or does nothing.
template <auto Own, typename... Args> auto passOn(const char* name, Args... args) {
    const auto function = real<Own>(name);
    using Answer = std::invoke_result_t<decltype(function), Args...>;
    if (!function) {
        if constexpr (std::is_void_v<Answer>)
            return;
        else
            return Answer{};
    }
    // The found pointer is called, not Own: Own is the forwarding definition itself, and calling
    // it would recurse without end.
    return function(args...);
}

// Calls it, or answers missing without it.
template <auto Own, typename Answer, typename... Args>
Answer passOnOr(Answer missing, const char* name, Args... args) {
    const auto function = real<Own>(name);
    // For calls whose zero would read as success. Answer is deduced from missing, so -1 makes it
    // int, the return type of the functions passed here.
    return function ? function(args...) : missing;
}

} // namespace

// Inside a definition, &function is that very definition and #function its C name, as the library
// exports it. __VA_OPT__ drops the comma for calls without arguments, such as pa_mainloop_new.
#define MARLUNE_PASS_ON(function, ...) passOn<&function>(#function __VA_OPT__(, ) __VA_ARGS__)
#define MARLUNE_PASS_ON_OR(missing, function, ...) passOnOr<&function>(missing, #function, __VA_ARGS__)

// Not exported from the library of a shared build: QtMultimedia's own calls go to libpulse itself.
#pragma GCC visibility push(hidden)
extern "C" {

pa_mainloop* pa_mainloop_new(void) {
    // A null loop is what stops the callers early: PulseLoop and PulseSession make no context
    // without a loop, and do not connect without a context.
    return MARLUNE_PASS_ON(pa_mainloop_new);
}

void pa_mainloop_free(pa_mainloop* m) {
    MARLUNE_PASS_ON(pa_mainloop_free, m);
}

pa_mainloop_api* pa_mainloop_get_api(pa_mainloop* m) {
    return MARLUNE_PASS_ON(pa_mainloop_get_api, m);
}

int pa_mainloop_prepare(pa_mainloop* m, int timeout) {
    return MARLUNE_PASS_ON(pa_mainloop_prepare, m, timeout);
}

int pa_mainloop_poll(pa_mainloop* m) {
    return MARLUNE_PASS_ON(pa_mainloop_poll, m);
}

int pa_mainloop_dispatch(pa_mainloop* m) {
    return MARLUNE_PASS_ON(pa_mainloop_dispatch, m);
}

pa_context* pa_context_new(pa_mainloop_api* mainloop, const char* name) {
    return MARLUNE_PASS_ON(pa_context_new, mainloop, name);
}

void pa_context_unref(pa_context* c) {
    MARLUNE_PASS_ON(pa_context_unref, c);
}

int pa_context_connect(pa_context* c, const char* server, pa_context_flags_t flags, const pa_spawn_api* api) {
    // Zero, the answer without the function, reads as success here, so callers rely on a null
    // context to stop them first.
    return MARLUNE_PASS_ON(pa_context_connect, c, server, flags, api);
}

void pa_context_disconnect(pa_context* c) {
    MARLUNE_PASS_ON(pa_context_disconnect, c);
}

pa_context_state_t pa_context_get_state(const pa_context* c) {
    // Zero is PA_CONTEXT_UNCONNECTED, so a missing function reads neither as a ready context nor
    // as a failed one.
    return MARLUNE_PASS_ON(pa_context_get_state, c);
}

pa_operation* pa_context_get_server_info(pa_context* c, pa_server_info_cb_t cb, void* userdata) {
    return MARLUNE_PASS_ON(pa_context_get_server_info, c, cb, userdata);
}

pa_operation* pa_context_get_sink_info_by_name(pa_context* c, const char* name, pa_sink_info_cb_t cb,
                                               void* userdata) {
    return MARLUNE_PASS_ON(pa_context_get_sink_info_by_name, c, name, cb, userdata);
}

pa_operation* pa_context_set_sink_mute_by_name(pa_context* c, const char* name, int mute,
                                               pa_context_success_cb_t cb, void* userdata) {
    return MARLUNE_PASS_ON(pa_context_set_sink_mute_by_name, c, name, mute, cb, userdata);
}

pa_operation_state_t pa_operation_get_state(const pa_operation* o) {
    // Zero is PA_OPERATION_RUNNING: callers must test the operation for null first, since a wait
    // on this state alone would see no end.
    return MARLUNE_PASS_ON(pa_operation_get_state, o);
}

void pa_operation_unref(pa_operation* o) {
    MARLUNE_PASS_ON(pa_operation_unref, o);
}

pa_threaded_mainloop* pa_threaded_mainloop_new(void) {
    return MARLUNE_PASS_ON(pa_threaded_mainloop_new);
}

void pa_threaded_mainloop_free(pa_threaded_mainloop* m) {
    MARLUNE_PASS_ON(pa_threaded_mainloop_free, m);
}

pa_mainloop_api* pa_threaded_mainloop_get_api(pa_threaded_mainloop* m) {
    return MARLUNE_PASS_ON(pa_threaded_mainloop_get_api, m);
}

int pa_threaded_mainloop_start(pa_threaded_mainloop* m) {
    // Without the library there is no loop to start: say so, as the library does for a failed start.
    return MARLUNE_PASS_ON_OR(-1, pa_threaded_mainloop_start, m);
}

void pa_threaded_mainloop_stop(pa_threaded_mainloop* m) {
    MARLUNE_PASS_ON(pa_threaded_mainloop_stop, m);
}

void pa_context_set_state_callback(pa_context* c, pa_context_notify_cb_t cb, void* userdata) {
    MARLUNE_PASS_ON(pa_context_set_state_callback, c, cb, userdata);
}

void pa_context_set_subscribe_callback(pa_context* c, pa_context_subscribe_cb_t cb, void* userdata) {
    MARLUNE_PASS_ON(pa_context_set_subscribe_callback, c, cb, userdata);
}

pa_operation* pa_context_subscribe(pa_context* c, pa_subscription_mask_t m, pa_context_success_cb_t cb,
                                   void* userdata) {
    return MARLUNE_PASS_ON(pa_context_subscribe, c, m, cb, userdata);
}

void pa_threaded_mainloop_lock(pa_threaded_mainloop* m) {
    MARLUNE_PASS_ON(pa_threaded_mainloop_lock, m);
}

void pa_threaded_mainloop_unlock(pa_threaded_mainloop* m) {
    MARLUNE_PASS_ON(pa_threaded_mainloop_unlock, m);
}

int pa_context_errno(const pa_context* c) {
    return MARLUNE_PASS_ON(pa_context_errno, c);
}

const char* pa_strerror(int error) {
    // Null without the function; QString::fromUtf8 in PulseLoop::reason() turns that into a null
    // string.
    return MARLUNE_PASS_ON(pa_strerror, error);
}

pa_operation* pa_context_get_source_info_list(pa_context* c, pa_source_info_cb_t cb, void* userdata) {
    return MARLUNE_PASS_ON(pa_context_get_source_info_list, c, cb, userdata);
}

pa_stream* pa_stream_new(pa_context* c, const char* name, const pa_sample_spec* ss,
                         const pa_channel_map* map) {
    return MARLUNE_PASS_ON(pa_stream_new, c, name, ss, map);
}

void pa_stream_unref(pa_stream* s) {
    MARLUNE_PASS_ON(pa_stream_unref, s);
}

pa_stream_state_t pa_stream_get_state(const pa_stream* p) {
    return MARLUNE_PASS_ON(pa_stream_get_state, p);
}

void pa_stream_set_state_callback(pa_stream* s, pa_stream_notify_cb_t cb, void* userdata) {
    MARLUNE_PASS_ON(pa_stream_set_state_callback, s, cb, userdata);
}

void pa_stream_set_read_callback(pa_stream* p, pa_stream_request_cb_t cb, void* userdata) {
    MARLUNE_PASS_ON(pa_stream_set_read_callback, p, cb, userdata);
}

int pa_stream_connect_record(pa_stream* s, const char* dev, const pa_buffer_attr* attr,
                             pa_stream_flags_t flags) {
    // Without the library there is no stream to connect: say so, as the library does for a refused one.
    return MARLUNE_PASS_ON_OR(-1, pa_stream_connect_record, s, dev, attr, flags);
}

int pa_stream_peek(pa_stream* p, const void** data, size_t* nbytes) {
    // Zero would claim success while data and nbytes were left unwritten, and a caller would go on
    // to read unset values; -1 tells it there is nothing to use.
    return MARLUNE_PASS_ON_OR(-1, pa_stream_peek, p, data, nbytes);
}

int pa_stream_drop(pa_stream* p) {
    return MARLUNE_PASS_ON(pa_stream_drop, p);
}

int pa_stream_disconnect(pa_stream* s) {
    return MARLUNE_PASS_ON(pa_stream_disconnect, s);
}

} // extern "C"
#pragma GCC visibility pop
