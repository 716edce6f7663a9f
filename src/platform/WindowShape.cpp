#include "platform/WindowShape.h"

#include "platform/qt/QtWindowShape.h"
#include "platform/x11/X11WindowShape.h"

#include <memory>

WindowShape& WindowShape::shared() {
    static const std::unique_ptr<WindowShape> shape = []() -> std::unique_ptr<WindowShape> {
        if (X11WindowShape::available())
            return std::make_unique<X11WindowShape>();
        return std::make_unique<QtWindowShape>();
    }();
    return *shape;
}
