/*
 * Follows the owner of the system tray selection on a private X connection and emits changed()
 * when its colours may be different. The constructor connects, interns the atoms, listens on the
 * root window and then calls followOwner(), which listens on the current owner. From then on the
 * socket notifier drives readEvents(), which drains the queue, calls followOwner() again when a
 * new tray announces itself, and emits at most one signal per batch. If the connection cannot be
 * made, m_connection stays null and the object does nothing.
 */
#include "platform/x11/X11TrayColorsNotifier.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdlib>

namespace {

xcb_atom_t internAtom(xcb_connection_t* c, const QByteArray& name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
}

} // namespace

X11TrayColorsNotifier::X11TrayColorsNotifier(QObject* parent) : TrayColorsNotifier(parent) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    int screenNumber = 0;
    const QByteArray display = qgetenv("DISPLAY");
    m_connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    // xcb_connect reports failure through the connection's error state, and even a failed
    // connection has to be released with xcb_disconnect.
    if (!m_connection || xcb_connection_has_error(m_connection)) {
        if (m_connection)
            xcb_disconnect(m_connection);
        m_connection = nullptr;
        return;
    }
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    // The screen number comes from the display name: ":0.1" gives 1, so the iterator moves one
    // step.
    for (int i = 0; i < screenNumber && screen.rem > 0; ++i)
        xcb_screen_next(&screen);
    if (screen.rem == 0)
        return;
    m_root = screen.data->root;
    // Each X screen has its own tray selection, so screen 0 uses _NET_SYSTEM_TRAY_S0.
    m_selection = internAtom(m_connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber));
    m_colors = internAtom(m_connection, "_NET_SYSTEM_TRAY_COLORS");
    m_manager = internAtom(m_connection, "MANAGER");
    // A new tray announces itself to the root's structure listeners.
    const uint32_t rootMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Must come before followOwner() asks for the owner: a tray that takes the selection after
    // that query is then still noticed through its announcement.
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &rootMask);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11TrayColorsNotifier::readEvents);
    followOwner();
    // The round trips above may already have moved events from the socket into xcb's queue. The
    // notifier would not fire for those, so they are read here.
    readEvents();
}

X11TrayColorsNotifier::~X11TrayColorsNotifier() {
    if (m_connection)
        xcb_disconnect(m_connection);
}

void X11TrayColorsNotifier::followOwner() {
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr);
    // The former owner's mask is not taken back; readEvents() compares with m_owner, so its late
    // events are ignored.
    m_owner = reply ? reply->owner : XCB_NONE;
    std::free(reply);
    if (m_owner == XCB_NONE)
        return;
    // A window gone meanwhile only answers with an error event, which is dropped.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Property changes tell of the colours, structure events of the owner's destruction.
    xcb_change_window_attributes(m_connection, m_owner, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
}

void X11TrayColorsNotifier::readEvents() {
    if (!m_connection)
        return;
    bool told = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The top bit marks events sent by another client. The tray's announcement is one of
        // these, so its type arrives as 161 and must be masked to 33 to match XCB_CLIENT_MESSAGE.
        switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto* property = reinterpret_cast<xcb_property_notify_event_t*>(event);
            // The property's state is not looked at, so removing the colours counts as a change
            // just as setting them does.
            told = told || (property->window == m_owner && property->atom == m_colors);
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            // Managers of other selections announce themselves in the same way; data32[1] carries
            // the selection atom and tells them apart.
            if (message->window == m_root && message->type == m_manager && message->format == 32 &&
                message->data.data32[1] == m_selection) {
                followOwner();
                told = true;
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* destroyed = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
            // If a new tray has already been followed, m_owner is its window, and the old one's
            // destruction no longer matters.
            if (destroyed->window == m_owner && m_owner != XCB_NONE) {
                m_owner = XCB_NONE;
                told = true;
            }
            break;
        }
        default:
            break;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(m_connection)) {
        // The server went: nothing more will come.
        m_notifier->setEnabled(false);
        return;
    }
    if (told)
        emit changed();
}
