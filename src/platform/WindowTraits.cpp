#include "platform/WindowTraits.h"

#include "platform/qt/QtWindowTraits.h"
#include "platform/x11/X11WindowTraits.h"

#include <memory>

WindowTraits& WindowTraits::shared() {
    static const std::unique_ptr<WindowTraits> traits = []() -> std::unique_ptr<WindowTraits> {
        if (X11WindowTraits::available())
            return std::make_unique<X11WindowTraits>();
        return std::make_unique<QtWindowTraits>();
    }();
    return *traits;
}
