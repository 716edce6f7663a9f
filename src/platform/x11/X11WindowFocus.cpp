/*
 * Gives a window the keyboard focus and later hands the focus to another one. Both directions go
 * through a _NET_ACTIVE_WINDOW request when the window manager supports it, and otherwise rely on
 * the X server's own input focus. A window that is not exposed yet gets its request from an event
 * filter, so activate() can return before anything was asked of the window manager. The focus
 * queries ask the server each time and remember nothing between calls.
 */
#include "platform/x11/X11WindowFocus.h"

#include "platform/x11/X11Support.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

// Sends the request once the window is exposed (mapped by the window manager), then goes.
class WhenExposed : public QObject {
public:
    // The QWindow is the parent, so a filter whose window is never exposed goes with it and
    // m_window cannot outlive its target.
    explicit WhenExposed(QWindow* window) : QObject(window), m_window(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed()) {
            x11::requestActivation(xcb_window_t(m_window->winId()));
            // The object is still inside its own event filter here, so the deletion has to wait
            // for the event loop.
            deleteLater();
        }
        return false;
    }

private:
    QWindow* m_window;
};

bool bypasses(const QWidget* window) {
    return window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
}

} // namespace

bool X11WindowFocus::available() {
    return QGuiApplication::platformName() == QLatin1String("xcb") && x11::connection();
}

void X11WindowFocus::activate(QWidget* window) {
    if (!window)
        return;
    window = window->window();
    window->raise();
    window->activateWindow();
    QWindow* handle = window->windowHandle();
    if (!handle || !x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW")))
        return; // without a window manager Qt's request sets the focus
    // One pending request per window: a second activate() before the map adds none.
    for (QObject* child : handle->children()) {
        if (dynamic_cast<WhenExposed*>(child))
            return;
    }
    if (handle->isExposed() && x11::viewable(xcb_window_t(handle->winId())))
        x11::requestActivation(xcb_window_t(handle->winId()));
    else
        new WhenExposed(handle);
}

quintptr X11WindowFocus::inputFocus() {
    xcb_connection_t* c = x11::connection();
    if (!c)
        return 0;
    x11::Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // None and PointerRoot are special values, not window ids; both count as no focus.
    if (!reply || reply->focus == XCB_NONE || reply->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return 0;
    return reply->focus;
}

quintptr X11WindowFocus::focusedWindow() const {
    quintptr active = 0;
    if (x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW")))
        active = x11::value32(x11::property(x11::rootWindow(), x11::atom("_NET_ACTIVE_WINDOW"), 1).get(), 0);
    // The property is absent or 0 when no window is active; the server's focus answers then.
    return active ? active : inputFocus();
}

bool X11WindowFocus::holdsFocus(const QWidget* window) const {
    const quintptr focus = inputFocus();
    // internalWinId() creates no native window, unlike winId(), and is 0 without one; the test of
    // focus keeps 0 from matching 0.
    return window && focus && focus == window->internalWinId();
}

// A window that is no longer viewable is left alone, since the server answers a focus request for
// it with an error. When there is a window manager, from is dereferenced and must not be null; if
// it bypasses the window manager, both the request and the direct focus are sent.
void X11WindowFocus::focusBack(quintptr window, const QWidget* from) {
    if (!x11::viewable(xcb_window_t(window)))
        return;
    const bool managed = x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW"));
    if (managed)
        x11::requestActivation(xcb_window_t(window));
    // Without a window manager, and for a window it does not manage, focus is set directly.
    if (!managed || bypasses(from))
        xcb_set_input_focus(x11::connection(), XCB_INPUT_FOCUS_PARENT, xcb_window_t(window),
                            XCB_CURRENT_TIME);
    xcb_flush(x11::connection());
}
