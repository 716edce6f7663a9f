#pragma once

#include "platform/DesktopIcons.h"

#include <QDBusConnection>

// Xfce's desktop icons: the Xfconf property "/desktop-icons/style" of the channel "xfce4-desktop" (0 none,
// 1 minimised windows, 2 files and launchers, the default), read and written over org.xfce.Xfconf; xfdesktop
// follows the property at once. Each call waits at most kCallTimeoutMs.
class XfconfDesktopIcons final : public DesktopIcons {
public:
    static constexpr int kCallTimeoutMs = 2000;
    static constexpr int kDefaultStyle = 2;

    explicit XfconfDesktopIcons(QDBusConnection bus);

    Desktop desktop() const override { return Desktop::Xfce; }
    QCoro::Task<Reading> read() override;
    QCoro::Task<bool> write(QVariant value) override;
    QCoro::Task<bool> restore(std::optional<QVariant> stored) override;

private:
    QDBusConnection m_bus;
};
