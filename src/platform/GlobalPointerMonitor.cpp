#include "platform/GlobalPointerMonitor.h"

#include "platform/x11/X11PointerMonitor.h"

#include <QCursor>
#include <QGuiApplication>

#include <memory>

namespace {

// Where there is no X11: the pointer as Qt knows it, and no presses outside the application.
class QtPointerMonitor final : public GlobalPointerMonitor {
public:
    PointerState pointer() const override { return {QCursor::pos(), QGuiApplication::mouseButtons()}; }
};

} // namespace

GlobalPointerMonitor& GlobalPointerMonitor::shared() {
    static const std::unique_ptr<GlobalPointerMonitor> monitor =
        []() -> std::unique_ptr<GlobalPointerMonitor> {
        if (X11PointerMonitor::available())
            return std::make_unique<X11PointerMonitor>();
        return std::make_unique<QtPointerMonitor>();
    }();
    return *monitor;
}
