#pragma once

#include "platform/SharedBackend.h"

#include <QList>
#include <QObject>
#include <QRectF>

#include <optional>

// One window of the desktop's list.
struct ListedWindow {
    quint64 id = 0;
    qint64 pid = 0; // its process, 0 when the window does not say
    QRectF frame;   // Qt's global coordinates, the window manager's frame included
    bool fullscreen = false;

    bool operator==(const ListedWindow&) const = default;
};

// The application windows a user sees now: viewable normal windows (and dialogs) on the current desktop,
// bottom to top. Hidden and minimised windows, windows of other desktops, desktop and dock windows are left
// out, so neither a desktop manager's window nor a minimised player counts as covering a screen. The backend
// is chosen at start: EWMH on X11, none otherwise.
class WindowList : public QObject, public SharedBackend<WindowList> {
    Q_OBJECT
public:
    using QObject::QObject;
    // Nothing when the list cannot be read.
    virtual std::optional<QList<ListedWindow>> windows() = 0;
    // While watched, changed() tells when the list may read otherwise. Off at first: the watch hears every
    // change of the active and fullscreen windows' properties (a title, the time of a key press).
    virtual void setWatched(bool watched) = 0;

signals:
    // Another window became active, the active one or a fullscreen one changed its state (fullscreen,
    // minimised), desktop or frame, the stacking list changed (a window came, went or was raised) or the
    // desktop switched.
    void changed();
};
