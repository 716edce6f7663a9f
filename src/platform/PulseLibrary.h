#pragma once

#include <QFunctionPointer>

// PulseAudio's client library, opened at the output mute's first call rather than at launch: the app links no
// libpulse (it brings libsndfile and its codecs along), and only the output mute backend calls it, on its own
// queue. The functions of libpulse that the backend calls are defined in PulseLibrary.cpp, each passing the
// call on to the library opened by name; a function the backend starts to call is added there (the link fails
// until it is). Without the library, a main loop or a context cannot be made, as when libpulse runs out of
// memory, and the backend reports no server.
class PulseLibrary {
public:
    // The library's function of that name; null when the library or the function is not there. Opens the
    // library at the first call. Thread-safe; blocking the first time.
    static QFunctionPointer function(const char* name);
};
