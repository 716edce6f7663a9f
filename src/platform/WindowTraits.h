#pragma once

#include "platform/SharedBackend.h"

#include <QtGlobal>
#include <qnamespace.h>

class QWidget;

// What Qt has no words for about a floating window on the desktop: kept above other windows and on every
// desktop without a taskbar or pager entry, moved by the window manager, and stacked against the
// application's dialogs and the windows it launches. Its shape is WindowShape's, its keyboard focus
// WindowFocus's. The backend is chosen at start: X11 when the application runs on it, plain Qt otherwise.
class WindowTraits : public SharedBackend<WindowTraits> {
public:
    virtual ~WindowTraits() = default;

    // The Qt flags of a window that floats above all others (the island's windows).
    virtual Qt::WindowFlags floatingFlags() const = 0;
    // Call when the native window exists and is not mapped yet (a show event): above others, on every
    // desktop, no taskbar or pager entry; a passive window also never takes focus, not even when clicked.
    virtual void prepare(QWidget* window, bool passive) = 0;
    // The window manager's own move of the window under the pointer; false when there is none for it (the
    // caller then moves the window itself).
    virtual bool startSystemMove(QWidget* window) = 0;
    // For a dialog of the application, before it first shows: the application's floating windows stay above
    // every window the window manager stacks, and would cover the dialog; each time it shows they go just
    // below it, and back on top when it hides.
    virtual void keepFloatingBelow(QWidget* dialog) = 0;
    // The user turned to the floating windows again (a click on one, the shortcut, the panel expanded): those
    // that stepped aside for a window the application launched (LaunchedWindows) go back on top of it.
    virtual void returnAboveLaunched() = 0;
};
