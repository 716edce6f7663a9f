#pragma once

#include "platform/SharedBackend.h"

#include <QRegion>
#include <QtGlobal>

#include <optional>

class QRect;
class QWidget;

// The shape of a floating window on the desktop: where it takes clicks, where it is cut to what it draws
// when nothing composites translucent windows, and which edge of its picture stays put while it is resized.
// The backend is chosen at start: X11 when the application runs on it, plain Qt otherwise.
class WindowShape : public SharedBackend<WindowShape> {
public:
    virtual ~WindowShape() = default;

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
};
