#pragma once

#include "platform/GlobalPointerMonitor.h"

// Where there is no X11: the pointer as Qt knows it, and no presses outside the application.
class QtPointerMonitor final : public GlobalPointerMonitor {
public:
    PointerState pointer() const override;
};
