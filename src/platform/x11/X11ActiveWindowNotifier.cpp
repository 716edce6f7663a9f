/*
 * Emits changed() when the active window or the current desktop changes, as told by properties on
 * the X root windows. The constructor looks up the atoms and roots and then installs the event
 * filter; without an X11 connection it does neither, and the object stays silent. The filter only
 * watches: events go on to Qt.
 */
#include "platform/x11/X11ActiveWindowNotifier.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// Waits for the server's reply. The atom is created if it does not exist yet, so the filter also
// works when the property is first set later. XCB_NONE on failure.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

} // namespace

X11ActiveWindowNotifier::X11ActiveWindowNotifier(QObject* parent) : QObject(parent) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return;
    // Qt already listens to property changes on the root windows; only the atoms are needed here.
    m_activeWindow = internAtom(c, "_NET_ACTIVE_WINDOW");
    m_currentDesktop = internAtom(c, "_NET_CURRENT_DESKTOP");
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0;
         xcb_screen_next(&it))
        m_roots.append(it.data->root);
    qGuiApp->installNativeEventFilter(this);
    m_installed = true;
}

X11ActiveWindowNotifier::~X11ActiveWindowNotifier() {
    // The application may already be gone, and its filter list with it.
    if (m_installed && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

bool X11ActiveWindowNotifier::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client; masking it off accepts those too, so 0x9c
    // counts as 0x1c, a property notification.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
    // An atom that could not be looked up is XCB_NONE, which must not count as a match.
    if (m_roots.contains(property->window) &&
        (property->atom == m_activeWindow || property->atom == m_currentDesktop) &&
        property->atom != XCB_NONE)
        emit changed();
    return false;
}
