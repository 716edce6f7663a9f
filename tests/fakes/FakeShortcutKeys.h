#pragma once

#include "platform/ShortcutKeys.h"

// Grabs and watches as a test wants them answered; the test sends the key events.
class FakeShortcutKeys final : public ShortcutKeys {
public:
    Grab answer = Grab::Grabbed;
    bool canWatch = true;
    std::optional<std::pair<quint32, KeyModifiers>> grabbed;
    std::optional<quint32> watched;
    int grabs = 0;

    Grab grab(quint32 keysym, KeyModifiers modifiers) override {
        ++grabs;
        grabbed.reset();
        if (answer == Grab::Grabbed)
            grabbed = std::make_pair(keysym, modifiers);
        return answer;
    }
    void ungrab() override { grabbed.reset(); }
    bool watch(quint32 keysym) override {
        if (canWatch)
            watched = keysym;
        return canWatch;
    }
    void unwatch() override { watched.reset(); }
    // Right Control is key code 105 here, anything else 30; no key at all without a keyboard map.
    bool mapped = true;
    QList<quint32> keycodes(quint32 keysym) override {
        if (!mapped)
            return {};
        return {keysym == 0xffe4 ? 105u : 30u};
    }

    void press(bool down, bool repeat = false) { emit grabbedKey(down, repeat); }
};
