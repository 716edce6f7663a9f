/*
 * Types Ctrl+V into whichever window has the keyboard focus, by faking key events through XTest.
 * canPaste() tells whether the extension and both keys exist; paste() checks this again, lets go
 * of the modifiers still held, then sends the chord and waits until the server has handled it.
 */
#include "platform/x11/X11KeySender.h"

#include "platform/x11/X11Support.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

bool hasXTest(Display* d) {
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension(d, &event, &error, &major, &minor);
}

} // namespace

bool X11KeySender::canPaste() {
    Display* d = x11::display();
    return d && hasXTest(d) && XKeysymToKeycode(d, XK_Control_L) && XKeysymToKeycode(d, XK_v);
}

bool X11KeySender::paste() {
    Display* d = x11::display();
    if (!d || !hasXTest(d))
        return false;
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(d, XK_v);
    if (!control || !v)
        return false;
    char keys[32] = {};
    XQueryKeymap(d, keys);
    // A modifier still held would change the chord: Shift would make it Ctrl+Shift+V. The map has
    // max_keypermod entries per modifier, so with 4 of them entry 9 belongs to modifier 9 / 4 = 2,
    // Control.
    if (XModifierKeymap* modifiers = XGetModifierMapping(d)) {
        for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
            const KeyCode code = modifiers->modifiermap[i];
            // Caps Lock and Num Lock (Lock, Mod2) are states, not held keys.
            const int modifier = i / modifiers->max_keypermod;
            if (code && modifier != LockMapIndex && modifier != Mod2MapIndex &&
                (keys[code / 8] & (1 << (code % 8))))
                XTestFakeKeyEvent(d, code, False, CurrentTime);
        }
        XFreeModifiermap(modifiers);
    }
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, v, True, CurrentTime);
    XTestFakeKeyEvent(d, v, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    XSync(d, False);
    return true;
}
