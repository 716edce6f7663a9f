#pragma once

#include "platform/GlobalPointerMonitor.h"

// A pointer that is where the test puts it; presses come when the test makes them.
class FakePointerMonitor final : public GlobalPointerMonitor {
public:
    PointerState state;
    PointerState pointer() const override { return state; }
    void press(Qt::MouseButton button, QPointF position, bool ownApplication) {
        emit pressed(button, position, ownApplication);
    }
};
