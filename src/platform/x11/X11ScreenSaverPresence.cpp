/*
 * Tells how long the user has been idle, and reports the next input to one listener, once.
 * listenForInput() selects raw events on a separate connection, whose notifier runs readEvents();
 * that drops both the listener and the selection before it calls inputSeen(). To hear of a further
 * input, the listener has to ask again.
 */
#include "platform/x11/X11ScreenSaverPresence.h"

#include "platform/x11/X11Support.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

X11ScreenSaverPresence::X11ScreenSaverPresence() = default;

X11ScreenSaverPresence::~X11ScreenSaverPresence() {
    // The notifier watches the connection's descriptor, so it goes before the disconnect closes
    // that.
    delete m_notifier.data();
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool X11ScreenSaverPresence::available() {
    return QGuiApplication::platformName() == QLatin1String("xcb") && x11::display();
}

std::optional<qint64> X11ScreenSaverPresence::idleMs() {
    Display* display = x11::display();
    if (!display)
        return std::nullopt;
    // Asked once; a missing extension is remembered too, and later calls return without a request.
    if (!m_extension) {
        int event = 0, error = 0;
        m_extension = XScreenSaverQueryExtension(display, &event, &error) != 0;
    }
    if (!*m_extension)
        return std::nullopt;
    XScreenSaverInfo info{};
    if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), &info))
        return std::nullopt;
    return qint64(info.idle);
}

bool X11ScreenSaverPresence::listenForInput(InputListener* listener) {
    if (!listener) {
        // A listener is set only after the connection was opened; without one there may be no
        // connection to deselect on.
        if (m_listener)
            selectRawInput(false);
        m_listener = nullptr;
        return true;
    }
    if (!connectForInput() || !selectRawInput(true))
        return false;
    m_listener = listener;
    return true;
}

bool X11ScreenSaverPresence::connectForInput() {
    // A connection that failed is kept, not replaced: later listens are refused here.
    if (m_connection)
        return m_xinputOpcode != 0 && !xcb_connection_has_error(m_connection);
    m_connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(m_connection))
        return false;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    m_xinputOpcode = x11::xinputOpcode(m_connection);
    if (!m_xinputOpcode)
        return false;
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read,
                                     QCoreApplication::instance());
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { readEvents(); });
    return true;
}

bool X11ScreenSaverPresence::selectRawInput(bool on) {
    return x11::selectRawEvents(m_connection, m_root,
                                on ? (XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS |
                                      XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                                      XCB_INPUT_XI_EVENT_MASK_RAW_MOTION)
                                   : 0);
}

void X11ScreenSaverPresence::readEvents() {
    bool input = false;
    // Reads until the queue is empty: xcb can take several events off the socket at once, and the
    // notifier does not signal for those already in memory.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC &&
            reinterpret_cast<xcb_ge_generic_event_t*>(event)->extension == m_xinputOpcode)
            input = true;
        std::free(event);
    }
    if (xcb_connection_has_error(m_connection)) {
        // Nothing more will come: the listener is told, and its next listen is refused.
        if (m_notifier)
            m_notifier->deleteLater(); // it is signalling now
        m_notifier = nullptr;
        input = true;
    }
    if (!input || !m_listener)
        return;
    // Cleared before the call, so that a listener which listens again from within inputSeen()
    // stays set.
    InputListener* listener = m_listener;
    m_listener = nullptr;
    selectRawInput(false); // one input is enough: the motions that follow are not listened to
    listener->inputSeen();
}
