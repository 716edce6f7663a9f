#include "platform/x11/X11WindowActivation.h"

#include "platform/x11/X11Support.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

bool mapped(xcb_window_t window) {
    xcb_connection_t* c = x11::connection();
    const auto attributes = x11::take<xcb_get_window_attributes_reply_t>(
        xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, window));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

void requestActivation(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = x11::atom("_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2; // from a pager: the window manager does not hold it back
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x11::connection(), 0, x11::rootWindow(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(x11::connection());
}

// Sends the request once the window is exposed (mapped by the window manager), then goes.
class WhenExposed : public QObject {
public:
    explicit WhenExposed(QWindow* window) : QObject(window), m_window(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed()) {
            requestActivation(xcb_window_t(m_window->winId()));
            deleteLater();
        }
        return false;
    }

private:
    QWindow* m_window;
};

} // namespace

bool X11WindowActivation::available() {
    return QGuiApplication::platformName() == QLatin1String("xcb") && x11::connection();
}

void X11WindowActivation::activate(QWidget* window) {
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
    if (handle->isExposed() && mapped(xcb_window_t(handle->winId())))
        requestActivation(xcb_window_t(handle->winId()));
    else
        new WhenExposed(handle);
}
