#include "platform/GlobalPointerMonitor.h"

#include "platform/qt/QtPointerMonitor.h"
#include "platform/x11/X11PointerMonitor.h"

#include <memory>

GlobalPointerMonitor& GlobalPointerMonitor::shared() {
    static const std::unique_ptr<GlobalPointerMonitor> monitor =
        []() -> std::unique_ptr<GlobalPointerMonitor> {
        if (X11PointerMonitor::available())
            return std::make_unique<X11PointerMonitor>();
        return std::make_unique<QtPointerMonitor>();
    }();
    return *monitor;
}
