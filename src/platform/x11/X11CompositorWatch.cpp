#include "platform/x11/X11CompositorWatch.h"

#include "platform/x11/X11Support.h"

#include <QByteArray>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <xcb/xfixes.h>

X11CompositorWatch::X11CompositorWatch(QObject* parent) : QObject(parent) {
    xcb_connection_t* c = x11::connection();
    Display* d = x11::display();
    if (!c || !d)
        return;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(d));
    m_selection = x11::atom(name.constData());
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (m_selection == XCB_NONE || !extension || !extension->present)
        return;
    m_firstEvent = extension->first_event;
    // A client states the version it speaks before it uses the extension (Qt has done so on this connection
    // too; saying it again changes nothing).
    x11::take<xcb_xfixes_query_version_reply_t>(
        xcb_xfixes_query_version_reply, c,
        xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION));
    // The same mask Qt selects for this selection on the root: selecting replaces the client's mask.
    xcb_xfixes_select_selection_input(c, x11::rootWindow(), m_selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    const auto owner = x11::take<xcb_get_selection_owner_reply_t>(xcb_get_selection_owner_reply, c,
                                                                  xcb_get_selection_owner(c, m_selection));
    m_composited = owner && owner->owner != XCB_NONE;
    qGuiApp->installNativeEventFilter(this);
    m_installed = true;
}

X11CompositorWatch::~X11CompositorWatch() {
    if (m_installed && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

bool X11CompositorWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != m_firstEvent + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    const auto* notify = static_cast<const xcb_xfixes_selection_notify_event_t*>(message);
    if (notify->selection != m_selection)
        return false;
    const bool composited =
        notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && notify->owner != XCB_NONE;
    if (composited != m_composited) {
        m_composited = composited;
        emit changed();
    }
    // Qt follows the compositor too: the event goes on to it.
    return false;
}
