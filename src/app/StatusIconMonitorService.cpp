/*
 * Passes the status item to the shared monitor and turns its colour signal into the plain number
 * the callback expects.
 */
#include "app/StatusIconMonitorService.h"

#include "ui/TrayMonitor.h"

#include <QSystemTrayIcon>

void StatusIconMonitorService::start(QSystemTrayIcon* item, QAction* quit,
                                     std::function<void(std::optional<unsigned>)> trayColour) {
    TrayMonitor& monitor = TrayMonitor::shared();
    // Told through the item, which goes with the delegate that asked.
    QObject::connect(&monitor, &TrayMonitor::trayForegroundChanged, item, [&monitor, trayColour] {
        const std::optional<QColor> color = monitor.trayForeground();
        // The mask drops the alpha byte: 0xff102030 becomes 0x102030.
        trayColour(color ? std::optional<unsigned>(color->rgb() & 0xffffff) : std::nullopt);
    });
    // Started after connecting, so a colour change signalled during start() is not missed.
    monitor.start(item, quit);
}

void StatusIconMonitorService::check() {
    TrayMonitor::shared().check();
}
