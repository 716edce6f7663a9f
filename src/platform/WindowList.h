#pragma once

#include <QList>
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
class WindowList {
public:
    virtual ~WindowList() = default;
    // Nothing when the list cannot be read.
    virtual std::optional<QList<ListedWindow>> windows() = 0;

    static WindowList& shared();
};
