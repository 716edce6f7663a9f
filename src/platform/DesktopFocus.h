#pragma once

#include "platform/SharedBackend.h"

#include <QObject>
#include <QString>

#include <optional>

// The window the user works in.
struct ActiveWindow {
    quint64 window = 0;
    qint64 pid = 0; // its process, 0 when the window does not say

    bool operator==(const ActiveWindow&) const = default;
};

// Which window of the desktop is active and whose process it is (_NET_ACTIVE_WINDOW and _NET_WM_PID on X11,
// the input focus's top-level window without a window manager). Main thread only.
class DesktopFocus : public QObject, public SharedBackend<DesktopFocus> {
    Q_OBJECT
public:
    using QObject::QObject;

    // Nothing when the desktop does not say.
    virtual std::optional<ActiveWindow> activeWindow() = 0;
    // The file name of a process's executable ("codex"); empty when it cannot be read.
    virtual QString processName(qint64 pid) = 0;

signals:
    // Another window became active, or the current desktop changed.
    void activeWindowChanged();
};
