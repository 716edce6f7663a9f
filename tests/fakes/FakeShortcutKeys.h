#pragma once

#include "platform/ShortcutKeys.h"

// Grabs and watches as a test wants them answered; the test sends the key events.
class FakeShortcutKeys final : public ShortcutKeys {
public:
    Grab answer = Grab::Grabbed;
    // False: keys cannot be watched (no display, or the key is not on this keyboard).
    bool canWatch = true;
    std::optional<std::pair<quint32, KeyModifiers>> grabbed;
    std::optional<quint32> watched;
    int grabs = 0;
    int watches = 0;

    Grab grab(quint32 keysym, KeyModifiers modifiers) override {
        ++grabs;
        grabbed.reset();
        if (answer == Grab::Grabbed)
            grabbed = std::make_pair(keysym, modifiers);
        return answer;
    }
    void ungrab() override { grabbed.reset(); }
    bool watch(quint32 keysym) override {
        ++watches;
        watched.reset();
        if (canWatch)
            watched = keysym;
        return canWatch;
    }
    void unwatch() override { watched.reset(); }

    // The grabbed combination goes down (repeat: the keyboard repeats it) or up.
    void press(bool down, bool repeat = false) { emit grabbedKey(down, repeat); }
    // The watched key goes down or up; others: another key is held with it.
    void watchedPress(bool down, bool others = false) { emit watchedKey(down, others); }
};
