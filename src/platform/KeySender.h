#pragma once

#include "platform/SharedBackend.h"

// Types keys into whichever window has the keyboard focus, as the keyboard would (XTest on X11). Main thread
// only.
class KeySender : public SharedBackend<KeySender> {
public:
    virtual ~KeySender() = default;

    // Keys can be posted here and the keyboard has Control and V.
    virtual bool canPaste() = 0;
    // Releases every modifier key that is still held (a held Alt would turn Ctrl+V into Ctrl+Alt+V), then
    // presses and releases Control and V. False when the keys could not be posted.
    virtual bool paste() = 0;
};
