#pragma once

#include <QFlags>
#include <QList>
#include <QObject>

// The modifiers of a key combination, whatever keys carry them on this keyboard.
enum class KeyModifier : quint32 {
    Shift = 0x1,
    Control = 0x2,
    Alt = 0x4,
    Super = 0x8,
};
Q_DECLARE_FLAGS(KeyModifiers, KeyModifier)
Q_DECLARE_OPERATORS_FOR_FLAGS(KeyModifiers)

// The global push-to-talk key: a combination taken from every other application (XGrabKey on X11, read on a
// connection of its own with detectable auto-repeat), or a single key watched without taking it (XInput2 raw
// key events), which keeps reaching the focused application. Keys are named by keysym. Which keys are pressed
// is never logged. Main thread only; the signals arrive on it.
class ShortcutKeys : public QObject {
    Q_OBJECT
public:
    enum class Grab {
        Grabbed,
        Taken,       // another client holds the combination (the window manager's own binding)
        Unavailable, // no display, or the key is not on this keyboard
    };

    using QObject::QObject;

    // Takes the key with exactly these modifiers (with or without Caps Lock and Num Lock); it replaces the
    // combination taken before.
    virtual Grab grab(quint32 keysym, KeyModifiers modifiers) = 0;
    virtual void ungrab() = 0;
    // Watches one key: watchedKey() when it goes down or up, and when any other key does while it is down.
    // down: the watched key is down after this event (the keyboard read later may already say otherwise).
    // False when keys cannot be watched here.
    virtual bool watch(quint32 keysym) = 0;
    virtual void unwatch() = 0;
    // The display server's key codes that carry the keysym on this keyboard.
    virtual QList<quint32> keycodes(quint32 keysym) = 0;

    static ShortcutKeys& shared();

signals:
    // The taken combination went down (repeat: it already was, the keyboard repeats it) or up.
    void grabbedKey(bool down, bool repeat);
    void watchedKey(bool down);
    // The connection to the display ended: the combination and the watched key are no longer followed.
    void lost();
};
