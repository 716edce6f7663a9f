#pragma once

#include <QFunctionPointer>

// PulseAudio's client library, opened (through ModuleLibrary) at the first call of the output mute or the
// microphones rather than at launch: the app links no libpulse (it brings libsndfile and its codecs along), and
// only those two backends call it, on threads of their own. The functions of libpulse that the backends call are
// defined in PulseLibrary.cpp, so the backends call libpulse as if linked; each passes the call on to the library's
// own; a function a backend starts to call is added there (the link fails until it is). Without the library, a
// main loop or a context cannot be made, as when libpulse runs out of memory, and the backend reports no server.
class PulseLibrary {
public:
    // The library's function of that name; null when the library or the function is not there. Opens the
    // library at the first call (ModuleLibrary::function). Thread-safe; blocking the first time.
    static QFunctionPointer function(const char* name);
};
