#include "platform/x11/X11WindowTraits.h"

#include "platform/x11/CompositorWatch.h"
#include "platform/x11/DrawnShape.h"
#include "platform/x11/FloatingBelow.h"
#include "platform/x11/X11Support.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cmath>
#include <vector>

namespace {

std::vector<Atom> atomList(Display* d, Window w, Atom property) {
    std::vector<Atom> atoms;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (type == XA_ATOM && format == 32) {
            const auto* values = reinterpret_cast<const Atom*>(data);
            atoms.assign(values, values + count);
        }
        XFree(data);
    }
    return atoms;
}

bool contains(const std::vector<Atom>& atoms, Atom atom) {
    for (Atom a : atoms)
        if (a == atom)
            return true;
    return false;
}

void makePassive(Display* d, Window w) {
    XWMHints* hints = XGetWMHints(d, w);
    XWMHints fresh{};
    XWMHints* target = hints ? hints : &fresh;
    target->flags |= InputHint;
    target->input = False;
    XSetWMHints(d, w, target);
    if (hints)
        XFree(hints);

    // With WM_TAKE_FOCUS listed the window manager may still hand focus over ("globally active").
    Atom* protocols = nullptr;
    int count = 0;
    const Atom takeFocus = XInternAtom(d, "WM_TAKE_FOCUS", False);
    if (XGetWMProtocols(d, w, &protocols, &count) && protocols) {
        std::vector<Atom> kept;
        for (int i = 0; i < count; ++i)
            if (protocols[i] != takeFocus)
                kept.push_back(protocols[i]);
        XSetWMProtocols(d, w, kept.data(), int(kept.size()));
        XFree(protocols);
    }
}

// Window managers differ in which of the two "on every desktop" hints they honour: set both.
void floatOnEveryDesktop(Display* d, Window w) {
    const Atom netState = XInternAtom(d, "_NET_WM_STATE", False);
    std::vector<Atom> states = atomList(d, w, netState);
    for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY",
                             "_NET_WM_STATE_ABOVE"}) {
        const Atom atom = XInternAtom(d, name, False);
        if (!contains(states, atom))
            states.push_back(atom);
    }
    // Qt merges its own states into what is already set when it maps the window.
    XChangeProperty(d, w, netState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), int(states.size()));
    const long allDesktops = 0xFFFFFFFF;
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_DESKTOP", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&allDesktops), 1);
}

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

X11WindowTraits::X11WindowTraits() = default;
X11WindowTraits::~X11WindowTraits() = default;

bool X11WindowTraits::available() {
    return QGuiApplication::platformName() == QLatin1String("xcb") && x11::display() && x11::connection();
}

Qt::WindowFlags X11WindowTraits::floatingFlags() const {
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
}

void X11WindowTraits::prepare(QWidget* window, bool passive) {
    Display* d = x11::display();
    if (!d || !window)
        return;
    const Window w = Window(window->winId());
    if (passive)
        makePassive(d, w);
    floatOnEveryDesktop(d, w);
    XFlush(d);
}

bool X11WindowTraits::startSystemMove(QWidget* window) {
    // Nobody moves a window that bypasses the window manager but the application itself.
    if (!window || bypasses(window) || !window->windowHandle())
        return false;
    return window->windowHandle()->startSystemMove();
}

void X11WindowTraits::setInputRegion(QWidget* window, const std::optional<QRegion>& region) {
    Display* d = x11::display();
    if (!d || !window)
        return;
    const Window w = Window(window->winId()); // creates the native window when there is none yet
    // Some window managers' frames take the clicks a managed window lets through: cut the window itself too
    // (together with its drawing, when it follows that).
    const bool bounding = !bypasses(window);
    DrawnShape* drawn = bounding ? DrawnShape::of(window) : nullptr;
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

void X11WindowTraits::keepPictureOnResize(QWidget* window, Qt::Edge edge) {
    xcb_connection_t* c = x11::connection();
    if (!c || !window)
        return;
    // Qt makes its windows with north-west bit gravity; the width of ours keeps its left edge.
    const uint32_t gravity = edge == Qt::BottomEdge ? XCB_GRAVITY_SOUTH_WEST : XCB_GRAVITY_NORTH_WEST;
    xcb_change_window_attributes(c, xcb_window_t(window->winId()), XCB_CW_BIT_GRAVITY, &gravity);
    xcb_flush(c);
    window->setProperty(kKeptEdge, int(edge));
}

void X11WindowTraits::setGeometryKeepingPicture(QWidget* window, const QRect& geometry) {
    if (!window)
        return;
    Display* d = x11::display();
    DrawnShape* shape = DrawnShape::of(window);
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

void X11WindowTraits::keepFloatingBelow(QWidget* dialog) {
    FloatingBelow::watch(dialog);
}

void X11WindowTraits::returnAboveLaunched() {
    FloatingBelow::raiseAfterLaunch();
}

void X11WindowTraits::launched(std::optional<qint64> pid) {
    FloatingBelow::watchLaunch(pid);
}

void X11WindowTraits::installLaunchedWindows() {
    if (auto* traits = dynamic_cast<X11WindowTraits*>(&WindowTraits::shared()))
        LaunchedWindows::setShared(traits);
}

void X11WindowTraits::clipToDrawing(QWidget* window) {
    if (!window)
        return;
    if (DrawnShape* shape = DrawnShape::of(window))
        shape->cutToRendering();
    else
        new DrawnShape(window, compositor());
}

CompositorWatch& X11WindowTraits::compositor() {
    if (!m_compositor)
        m_compositor = std::make_unique<CompositorWatch>();
    return *m_compositor;
}

void X11WindowTraits::takeFocus(QWidget* window) {
    if (!window || !window->windowHandle())
        return;
    quintptr previous = 0;
    if (x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW")))
        previous =
            x11::value32(x11::property(x11::rootWindow(), x11::atom("_NET_ACTIVE_WINDOW"), 1).get(), 0);
    if (!previous)
        previous = inputFocus();
    // From a window it passed the focus on to, the focus comes back: the window noted before stays noted.
    bool back = false;
    for (const auto& [to, first] : std::as_const(m_passed)) {
        if (first != window || !to || !to->windowHandle())
            continue;
        to->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, true);
        back = back || (previous && previous == to->internalWinId());
    }
    m_passed.removeIf(
        [window](const auto& pass) { return !pass.first || !pass.second || pass.second == window; });
    if (!back && previous && previous != window->winId())
        m_previousFocus.insert(window, previous);
    // The mapped window's WM_HINTS switch without a remap.
    window->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    window->activateWindow();
}

void X11WindowTraits::returnFocus(QWidget* window) {
    if (!window || !window->windowHandle())
        return;
    window->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    const quintptr focus = inputFocus();
    bool holds = focus && focus == window->winId();
    // The windows focus was passed on to for this one stop taking it; one of them may hold it now.
    for (const auto& [to, first] : std::as_const(m_passed)) {
        if (first != window || !to || !to->windowHandle())
            continue;
        to->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, true);
        holds = holds || (focus && focus == to->internalWinId());
    }
    QWidget* first = firstHolder(window);
    m_passed.removeIf([window](const auto& pass) {
        return !pass.first || !pass.second || pass.first == window || pass.second == window;
    });
    const quintptr previous = m_previousFocus.take(window);
    if (!holds)
        return;
    // A window the focus was passed on to gives it back to the one that took it first, while that one shows.
    if (first != window) {
        if (first->isVisible() && first->windowHandle()) {
            first->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, false);
            first->activateWindow();
        }
        return;
    }
    if (!previous || !x11::viewable(xcb_window_t(previous)))
        return;
    const bool managed = x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW"));
    if (managed)
        x11::requestActivation(xcb_window_t(previous));
    // Without a window manager, and for a window it does not manage, focus is set directly.
    if (!managed || bypasses(window))
        xcb_set_input_focus(x11::connection(), XCB_INPUT_FOCUS_PARENT, xcb_window_t(previous),
                            XCB_CURRENT_TIME);
    xcb_flush(x11::connection());
}

void X11WindowTraits::passFocus(QWidget* from, QWidget* to) {
    if (!from || !to || from == to || !to->windowHandle())
        return;
    QWidget* first = firstHolder(from);
    m_passed.removeIf([to](const auto& pass) { return !pass.first || !pass.second || pass.first == to; });
    // Back to the window that took it first: that one holds it for itself again.
    if (to != first)
        m_passed.append(std::pair<QPointer<QWidget>, QPointer<QWidget>>(to, first));
    if (from->windowHandle())
        from->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    to->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    to->activateWindow();
}

QWidget* X11WindowTraits::firstHolder(QWidget* window) const {
    for (const auto& [to, first] : m_passed)
        if (to == window && first)
            return first;
    return window;
}

quintptr X11WindowTraits::inputFocus() {
    xcb_connection_t* c = x11::connection();
    if (!c)
        return 0;
    x11::Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!reply || reply->focus == XCB_NONE || reply->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return 0;
    return reply->focus;
}

X11WindowTraits::FocusHints X11WindowTraits::focusHints(quintptr window) {
    FocusHints result;
    Display* d = x11::display();
    if (!d || !window)
        return result;
    const Window w = Window(window);
    XSync(d, False);
    if (XWMHints* hints = XGetWMHints(d, w)) {
        if (hints->flags & InputHint)
            result.acceptsInput = hints->input;
        XFree(hints);
    }
    Atom* protocols = nullptr;
    int count = 0;
    const Atom takeFocus = XInternAtom(d, "WM_TAKE_FOCUS", False);
    if (XGetWMProtocols(d, w, &protocols, &count) && protocols) {
        for (int i = 0; i < count; ++i)
            result.takeFocusProtocol = result.takeFocusProtocol || protocols[i] == takeFocus;
        XFree(protocols);
    }
    const std::vector<Atom> states = atomList(d, w, XInternAtom(d, "_NET_WM_STATE", False));
    result.skipsTaskbar = contains(states, XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False));
    result.sticky = contains(states, XInternAtom(d, "_NET_WM_STATE_STICKY", False));
    return result;
}
