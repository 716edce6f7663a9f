#pragma once

#include "platform/SharedBackend.h"

#include <QObject>
#include <QPointF>

// The pointer and the mouse buttons, wherever they are on the desktop.
struct PointerState {
    QPointF position; // Qt's global coordinates
    Qt::MouseButtons buttons;
};

// Watches presses anywhere on the desktop, also those that go to other applications, at no cost while the
// pointer is still, and asks where the pointer is. The backend is chosen at start: XInput2 on X11, Qt's
// own view (this application's windows only) otherwise.
class GlobalPointerMonitor : public QObject, public SharedBackend<GlobalPointerMonitor> {
    Q_OBJECT
public:
    using QObject::QObject;

    // Now, from the display server: also right while another client (a window manager moving a window)
    // holds the pointer and this application sees no button release.
    virtual PointerState pointer() const = 0;

signals:
    // A left or right press; ownApplication when it went to a window of this process.
    void pressed(Qt::MouseButton button, QPointF position, bool ownApplication);
};
