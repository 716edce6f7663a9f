#include "platform/x11/X11FloatingBelow.h"

#include "platform/x11/X11Support.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <utility>

namespace {

// A launched program that shows no window within this long is not waited for any more.
constexpr int kLaunchWatchMs = 5000;
// At most this many clients are read from the window manager's list.
constexpr uint32_t kMaxClients = 1024;

// The root's child that holds a window: its frame, for a managed one.
xcb_window_t topLevelOf(xcb_window_t window) {
    xcb_connection_t* c = x11::connection();
    for (int depth = 0; depth < 16; ++depth) {
        const auto tree =
            x11::take<xcb_query_tree_reply_t>(xcb_query_tree_reply, c, xcb_query_tree(c, window));
        if (!tree || tree->parent == tree->root || tree->parent == XCB_NONE)
            return window;
        window = tree->parent;
    }
    return window;
}

// The window manager's clients, bottom first; in the order they were mapped where the stacking list is left
// unset (xfwm4 names it supported, and never sets it).
std::vector<uint32_t> clients() {
    const auto stacking =
        x11::property(x11::rootWindow(), x11::atom("_NET_CLIENT_LIST_STACKING"), kMaxClients);
    if (stacking && stacking->type != XCB_NONE)
        return x11::values32(stacking.get());
    return x11::values32(x11::property(x11::rootWindow(), x11::atom("_NET_CLIENT_LIST"), kMaxClients).get());
}

qint64 pidOf(xcb_window_t client) {
    return x11::value32(x11::property(client, x11::atom("_NET_WM_PID"), 1).get(), 0);
}

// Sets this connection's event mask on another client's window, which may be gone already (its error is
// dropped here rather than reported by Qt).
void selectEvents(xcb_window_t window, uint32_t mask) {
    xcb_connection_t* c = x11::connection();
    std::free(
        xcb_request_check(c, xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask)));
}

QPointer<X11FloatingBelow>& launchWatch() {
    static QPointer<X11FloatingBelow> watch;
    return watch;
}

} // namespace

void X11FloatingBelow::watch(QWidget* dialog) {
    if (!dialog || dialog->findChild<X11FloatingBelow*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    new X11FloatingBelow(dialog);
}

void X11FloatingBelow::watchLaunch(std::optional<qint64> pid) {
    if (!x11::connection() || !qApp)
        return;
    QPointer<X11FloatingBelow>& watch = launchWatch();
    if (!watch)
        watch = new X11FloatingBelow;
    watch->startWatch(pid);
}

void X11FloatingBelow::raiseAfterLaunch() {
    if (X11FloatingBelow* watch = launchWatch()) {
        watch->stopWatch();
        watch->raiseAgain();
    }
}

X11FloatingBelow::X11FloatingBelow(QWidget* dialog) : QObject(dialog), m_dialog(dialog) {
    dialog->installEventFilter(this);
}

X11FloatingBelow::X11FloatingBelow() : QObject(qApp) {
    m_bound.setSingleShot(true);
    connect(&m_bound, &QTimer::timeout, this, &X11FloatingBelow::stopWatch);
}

X11FloatingBelow::~X11FloatingBelow() {
    stopWatch();
}

bool X11FloatingBelow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_dialog && event->type() == QEvent::Show) {
        // Sent once the native window exists, before it maps: its exposures are followed from here.
        QWindow* handle = m_dialog->windowHandle();
        if (handle != m_handle) {
            if (m_handle)
                m_handle->removeEventFilter(this);
            m_handle = handle;
            if (handle)
                handle->installEventFilter(this);
        }
    } else if (watched == m_dialog && event->type() == QEvent::Hide) {
        raiseAgain();
    } else if (watched == m_handle && event->type() == QEvent::Expose && m_handle->isExposed()) {
        if (x11::connection() && m_dialog->internalWinId())
            lowerBelow(topLevelOf(xcb_window_t(m_dialog->internalWinId())));
    }
    return false;
}

void X11FloatingBelow::startWatch(std::optional<qint64> pid) {
    stopWatch();
    m_pid = pid;
    m_known.clear();
    for (uint32_t client : clients()) {
        // The launched process's window may have come before the word of its launch.
        if (pid && !m_frame && pidOf(client) == *pid) {
            follow(client);
            if (!m_frame)
                return;
        }
        m_known.insert(client);
    }
    if (!m_filtering) {
        qApp->installNativeEventFilter(this);
        m_filtering = true;
    }
    m_bound.start(kLaunchWatchMs);
}

void X11FloatingBelow::stopWatch() {
    m_bound.stop();
    if (m_filtering && qApp)
        qApp->removeNativeEventFilter(this);
    m_filtering = false;
    if (m_frame && x11::connection())
        selectEvents(m_frame, XCB_EVENT_MASK_NO_EVENT);
    m_frame = 0;
}

void X11FloatingBelow::clientsChanged() {
    if (m_frame)
        return;
    const qint64 own = QCoreApplication::applicationPid();
    xcb_window_t chosen = XCB_NONE;
    for (uint32_t client : clients()) {
        if (m_known.contains(client))
            continue;
        const qint64 pid = pidOf(client);
        if (pid == own)
            continue;
        if (m_pid && pid == *m_pid) {
            chosen = client;
            break;
        }
        chosen = client; // the topmost new one, when the launched process shows none of them
    }
    if (chosen != XCB_NONE)
        follow(chosen);
}

// Steps aside for the client once its frame is mapped: now when it is, else at its MapNotify.
void X11FloatingBelow::follow(quint32 client) {
    const xcb_window_t frame = topLevelOf(client);
    if (!x11::viewable(frame)) {
        m_frame = frame;
        // Another client's window: this connection's own event mask on it is empty until now.
        selectEvents(frame, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        if (!x11::viewable(frame))
            return;
    }
    stopWatch();
    lowerBelow(frame);
}

bool X11FloatingBelow::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_PROPERTY_NOTIFY) {
        const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
        if (property->window == x11::rootWindow() &&
            (property->atom == x11::atom("_NET_CLIENT_LIST_STACKING") ||
             property->atom == x11::atom("_NET_CLIENT_LIST")))
            clientsChanged();
    } else if (type == XCB_MAP_NOTIFY) {
        const auto* map = static_cast<const xcb_map_notify_event_t*>(message);
        if (m_frame && map->window == m_frame) {
            const xcb_window_t frame = m_frame;
            stopWatch();
            lowerBelow(frame);
        }
    }
    return false;
}

void X11FloatingBelow::lowerBelow(quint32 frame) {
    xcb_connection_t* c = x11::connection();
    if (!c || frame == XCB_NONE)
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == m_dialog || !window->isVisible() || !window->internalWinId() ||
            !window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint))
            continue;
        const uint32_t values[] = {frame, XCB_STACK_MODE_BELOW};
        xcb_configure_window(c, xcb_window_t(window->internalWinId()),
                             XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
        if (!m_lowered.contains(window))
            m_lowered.append(window);
    }
    xcb_flush(c);
}

void X11FloatingBelow::raiseAgain() {
    xcb_connection_t* c = x11::connection();
    const QList<QPointer<QWidget>> lowered = std::exchange(m_lowered, {});
    if (!c)
        return;
    for (const QPointer<QWidget>& window : lowered) {
        if (!window || !window->isVisible() || !window->internalWinId())
            continue;
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, xcb_window_t(window->internalWinId()), XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    xcb_flush(c);
}
