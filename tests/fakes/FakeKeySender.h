#pragma once

#include "platform/KeySender.h"

#include <functional>

// Records paste keys; onPaste stands for the focused application receiving them.
class FakeKeySender final : public KeySender {
public:
    bool can = true;
    bool works = true;
    int pastes = 0;
    std::function<void()> onPaste;

    bool canPaste() override { return can; }
    bool paste() override {
        if (!works)
            return false;
        ++pastes;
        if (onPaste)
            onPaste();
        return true;
    }
};
