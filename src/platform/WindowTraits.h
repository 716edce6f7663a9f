#pragma once

#include <QRegion>
#include <QtGlobal>

#include <optional>

class QRect;
class QWidget;

// What Qt has no words for about a floating window on the desktop: kept above other windows and on every
// desktop without a taskbar or pager entry, passing clicks outside a region through to the windows below,
// and taking keyboard focus only when asked (and giving it back). The backend is chosen at start: X11 when
// the application runs on it, plain Qt otherwise.
class WindowTraits {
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
    // Clicks outside region (in the window's coordinates) reach the windows below; none takes them
    // everywhere again.
    virtual void setInputRegion(QWidget* window, const std::optional<QRegion>& region) = 0;
    // Which edge of the window's picture stays where it is on the screen when the window is resized, until the
    // application draws it anew: Qt::TopEdge (the default) or Qt::BottomEdge. A window that grows upwards keeps
    // its picture at the bottom, where it still belongs; kept at the top, the old picture would show at the new
    // top over a second copy of itself. Creates the native window when there is none yet.
    virtual void keepPictureOnResize(QWidget* window, Qt::Edge edge) = 0;
    // Moves and resizes a shown window whose picture keeps an edge, to be drawn anew at once after: where the
    // window is cut to its drawing, the cut moves with the kept picture in the same step, as every other client
    // of the display (the screen) sees it, so the old cut never shows the picture off its edge or hides it.
    virtual void setGeometryKeepingPicture(QWidget* window, const QRect& geometry) = 0;
    // For a translucent window: where translucent pixels cannot show what lies below (no compositing manager
    // runs), the window is cut to the pixels it draws, after every repaint; a compositor that starts or stops
    // meanwhile is followed. Called first when the window is made; called again after a resize (the window
    // laid out at its new size, before it is drawn there), it cuts at once to what the window will draw.
    virtual void clipToDrawing(QWidget* window) = 0;
    // Gives the window keyboard focus, noting the window that had it.
    virtual void takeFocus(QWidget* window) = 0;
    // Stops the window taking focus and, when it or a window it passed focus to still has it, gives focus
    // back to the window noted (a window focus was passed to gives it back to the one that passed it).
    virtual void returnFocus(QWidget* window) = 0;
    // Moves the keyboard focus from one of the application's windows to another (which takes it only then),
    // the window noted before the first took it kept: giving focus back for the window that took it first
    // also takes it from the ones it was passed on to.
    virtual void passFocus(QWidget* from, QWidget* to) = 0;
    // For a dialog of the application, before it first shows: the application's floating windows stay above
    // every window the window manager stacks, and would cover the dialog; each time it shows they go just
    // below it, and back on top when it hides.
    virtual void keepFloatingBelow(QWidget* dialog) = 0;
    // The user turned to the floating windows again (a click on one, the shortcut, the panel expanded): those
    // that stepped aside for a window the application launched (LaunchedWindows) go back on top of it.
    virtual void returnAboveLaunched() = 0;

    static WindowTraits& shared();
};
