#pragma once

#include "platform/SharedBackend.h"

#include <QtGlobal>

#include <optional>

// How long the user has given the machine no input (keys, pointer), as the display server counts it: what is
// only worth reading while someone may look at it waits while the user is away. A service that needs it takes
// one in its constructor (the app's by default); tests pass tests/fakes/FakeUserPresence.h. Main thread only.
class UserPresence : public SharedBackend<UserPresence> {
public:
    virtual ~UserPresence() = default;
    // Told once, at the next input, by listenForInput.
    class InputListener {
    public:
        virtual void inputSeen() = 0;

    protected:
        ~InputListener() = default;
    };

    // Milliseconds since the last input; none where the desktop cannot tell.
    virtual std::optional<qint64> idleMs() = 0;
    // Tells listener once, at the next key, button or pointer motion, and says true; false where the desktop
    // cannot tell (nothing will be told). A later call replaces the listener; nullptr stops listening.
    virtual bool listenForInput(InputListener* listener) = 0;
};
