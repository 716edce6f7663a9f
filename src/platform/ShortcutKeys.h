#pragma once

#include "platform/SharedBackend.h"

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

// The keysyms the app names itself, with X's values, so that no layer above this one needs X's headers.
namespace Keysym {
inline constexpr quint32 kControlR = 0xffe4;
inline constexpr quint32 kEscape = 0xff1b;
} // namespace Keysym

// The global push-to-talk key: a combination taken from every other application (XGrabKey on X11, read on a
// connection of its own with detectable auto-repeat), or a single key watched without taking it (XInput2 raw
// key events), which keeps reaching the focused application. A key is named by its keysym and the modifiers
// held with it, as X names it. Which keys are pressed is never logged. Main thread only; the signals arrive on it.
class ShortcutKeys : public QObject, public SharedBackend<ShortcutKeys> {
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
    // Watches one key: watchedKey() when it goes down or up, and when another key goes down while it is down.
    // False when keys cannot be watched here (no display, no XInput2, or the key is not on this keyboard).
    virtual bool watch(quint32 keysym) = 0;
    virtual void unwatch() = 0;

signals:
    // The taken combination went down (repeat: it already was, the keyboard repeats it) or up.
    void grabbedKey(bool down, bool repeat);
    // down: the watched key is down after this event; others: another key was down when it went down, or has
    // gone down since (a combination with it, not the key alone). Repeats of the watched key are not told.
    void watchedKey(bool down, bool others);
    // The connection to the display ended: the combination and the watched key are no longer followed.
    void lost();
};
