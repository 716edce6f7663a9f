#include "platform/x11/X11WindowShape.h"

#include "platform/x11/X11CompositorWatch.h"
#include "platform/x11/X11DrawnShape.h"
#include "platform/x11/X11Support.h"

#include <QGuiApplication>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cmath>
#include <vector>

namespace {

// The edge keepPictureOnResize kept, on the window.
constexpr const char* kKeptEdge = "_marlune_kept_edge";

bool bypasses(const QWidget* window) {
    return window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
}

// A region of the window's logical pixels in its device pixels.
std::vector<XRectangle> deviceRects(const QRegion& region, double ratio) {
    std::vector<XRectangle> rects;
    for (const QRect& r : region) {
        const QRect n(
            QPoint(qRound(r.x() * ratio), qRound(r.y() * ratio)),
            QPoint(qRound((r.x() + r.width()) * ratio) - 1, qRound((r.y() + r.height()) * ratio) - 1));
        rects.push_back(XRectangle{short(n.x()), short(n.y()), ushort(n.width()), ushort(n.height())});
    }
    return rects;
}

QRegion regionOf(const std::vector<XRectangle>& rects) {
    QRegion region;
    for (const XRectangle& r : rects)
        region |= QRect(r.x, r.y, r.width, r.height);
    return region;
}

} // namespace

X11WindowShape::X11WindowShape() = default;
X11WindowShape::~X11WindowShape() = default;

bool X11WindowShape::available() {
    return QGuiApplication::platformName() == QLatin1String("xcb") && x11::display() && x11::connection();
}

void X11WindowShape::setInputRegion(QWidget* window, const std::optional<QRegion>& region) {
    Display* d = x11::display();
    if (!d || !window)
        return;
    const Window w = Window(window->winId()); // creates the native window when there is none yet
    // Some window managers' frames take the clicks a managed window lets through: cut the window itself too
    // (together with its drawing, when it follows that).
    const bool bounding = !bypasses(window);
    X11DrawnShape* drawn = bounding ? X11DrawnShape::of(window) : nullptr;
    if (!region) {
        XShapeCombineMask(d, w, ShapeInput, 0, 0, None, ShapeSet);
        if (drawn)
            drawn->setLimit(std::nullopt);
        else if (bounding)
            XShapeCombineMask(d, w, ShapeBounding, 0, 0, None, ShapeSet);
        XFlush(d);
        return;
    }
    std::vector<XRectangle> rects = deviceRects(*region, window->devicePixelRatioF());
    XShapeCombineRectangles(d, w, ShapeInput, 0, 0, rects.data(), int(rects.size()), ShapeSet, Unsorted);
    if (drawn)
        drawn->setLimit(regionOf(rects));
    else if (bounding)
        XShapeCombineRectangles(d, w, ShapeBounding, 0, 0, rects.data(), int(rects.size()), ShapeSet,
                                Unsorted);
    XFlush(d);
}

void X11WindowShape::keepPictureOnResize(QWidget* window, Qt::Edge edge) {
    xcb_connection_t* c = x11::connection();
    if (!c || !window)
        return;
    // Qt makes its windows with north-west bit gravity; the width of ours keeps its left edge.
    const uint32_t gravity = edge == Qt::BottomEdge ? XCB_GRAVITY_SOUTH_WEST : XCB_GRAVITY_NORTH_WEST;
    xcb_change_window_attributes(c, xcb_window_t(window->winId()), XCB_CW_BIT_GRAVITY, &gravity);
    xcb_flush(c);
    window->setProperty(kKeptEdge, int(edge));
}

void X11WindowShape::setGeometryKeepingPicture(QWidget* window, const QRect& geometry) {
    if (!window)
        return;
    Display* d = x11::display();
    X11DrawnShape* shape = X11DrawnShape::of(window);
    if (!d || !shape || !shape->cutting() || !window->isVisible() ||
        window->property(kKeptEdge).toInt() != int(Qt::BottomEdge)) {
        window->setGeometry(geometry);
        return;
    }
    // The server keeps the picture at the bottom but the cut at the top, where the picture is no more: cut
    // as the picture lies now in the same step, no other client (and no screen update) coming in between. The
    // step holds only requests that wait on nobody; what the window draws at its new size is cut afterwards.
    const qreal ratio = window->devicePixelRatioF();
    const int dy = int(std::lround(geometry.height() * ratio)) - int(std::lround(window->height() * ratio));
    XGrabServer(d);
    window->setGeometry(geometry);
    shape->shift(dy);
    XUngrabServer(d);
    XFlush(d);
}

void X11WindowShape::clipToDrawing(QWidget* window) {
    if (!window)
        return;
    if (X11DrawnShape* shape = X11DrawnShape::of(window))
        shape->cutToRendering();
    else
        new X11DrawnShape(window, compositor());
}

X11CompositorWatch& X11WindowShape::compositor() {
    if (!m_compositor)
        m_compositor = std::make_unique<X11CompositorWatch>();
    return *m_compositor;
}
