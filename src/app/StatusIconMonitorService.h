#pragma once

#include "app/ShellServices.h"

// The delegate's status-icon monitor: the shared TrayMonitor, whose tray colour reaches the delegate through
// the status item it watches.
class StatusIconMonitorService final : public shell::StatusIconMonitor {
public:
    void start(QSystemTrayIcon* item, QAction* quit,
               std::function<void(std::optional<unsigned>)> trayColour) override;
    void check() override;
};
