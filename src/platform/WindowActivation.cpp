/*
 * Chooses the activation backend on the first shared() call and keeps it in a function-local
 * static, so later calls return the same object.
 */
#include "platform/WindowActivation.h"

#include "platform/qt/QtWindowActivation.h"
#include "platform/x11/X11WindowActivation.h"

#include <memory>

WindowActivation& WindowActivation::shared() {
    static const std::unique_ptr<WindowActivation> activation = []() -> std::unique_ptr<WindowActivation> {
        if (X11WindowActivation::available())
            return std::make_unique<X11WindowActivation>();
        return std::make_unique<QtWindowActivation>();
    }();
    return *activation;
}
