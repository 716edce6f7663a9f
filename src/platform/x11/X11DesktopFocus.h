#pragma once

#include "platform/DesktopFocus.h"

class X11ActiveWindowNotifier;

// _NET_ACTIVE_WINDOW and its _NET_WM_PID on Qt's connection; without a window manager, the top-level window
// that holds the input focus.
class X11DesktopFocus final : public DesktopFocus {
    Q_OBJECT
public:
    explicit X11DesktopFocus(QObject* parent = nullptr);

    std::optional<ActiveWindow> activeWindow() override;
    QString processName(qint64 pid) override;

    static bool available();

private:
    X11ActiveWindowNotifier* m_notifier;
};
