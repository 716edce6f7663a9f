/*
 * Lists the desktop's windows from bottom to top and, while watched, signals when such a listing
 * may be out of date. A listing sends the queries for all windows before it reads the first reply,
 * so the waits overlap instead of adding up per window. Watching works on raw xcb events from a
 * native event filter. The active window and the fullscreen windows found by the last listing form
 * two overlapping sets of windows listened to, and a window's event mask is dropped only when it
 * has left both.
 */
#include "platform/x11/X11WindowList.h"

#include "platform/x11/X11Support.h"

#include <QGuiApplication>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace {

// More windows than anyone keeps open; the rest is not looked at.
constexpr uint32_t kMaxWindows = 1024;
// EWMH's value for a window on every desktop. It also stands in for a missing desktop property, so
// an unknown desktop never filters a window out.
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
// Property changes tell of state and desktop; structure events tell of moves, resizes and
// unmapping.
constexpr uint32_t kHeard = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;

// The pending replies of one window. Each cookie has to be redeemed once, or its reply stays
// queued in the connection.
struct Cookies {
    xcb_get_property_cookie_t type, state, desktop, pid, extents;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
};

// Sends the queries without waiting for any; collect() takes the replies. Property lengths count
// 32-bit units, so 16 means at most 16 types. The window's own corner is translated to root
// coordinates because its geometry is relative to its parent, which may be a window manager's
// frame.
Cookies ask(xcb_connection_t* c, xcb_window_t w, xcb_window_t root) {
    auto prop = [&](const char* name, uint32_t length) {
        return xcb_get_property(c, 0, w, x11::atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, length);
    };
    return {prop("_NET_WM_WINDOW_TYPE", 16), prop("_NET_WM_STATE", 32),
            prop("_NET_WM_DESKTOP", 1),      prop("_NET_WM_PID", 1),
            prop("_NET_FRAME_EXTENTS", 4),   xcb_get_window_attributes(c, w),
            xcb_get_geometry(c, w),          xcb_translate_coordinates(c, w, root, 0, 0)};
}

// The first type the window names that is known decides; a window that names none is a normal one.
bool normalType(const std::vector<uint32_t>& types) {
    static const char* const kOther[] = {
        "_NET_WM_WINDOW_TYPE_DESKTOP",       "_NET_WM_WINDOW_TYPE_DOCK",       "_NET_WM_WINDOW_TYPE_TOOLBAR",
        "_NET_WM_WINDOW_TYPE_MENU",          "_NET_WM_WINDOW_TYPE_UTILITY",    "_NET_WM_WINDOW_TYPE_SPLASH",
        "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION",  "_NET_WM_WINDOW_TYPE_COMBO",      "_NET_WM_WINDOW_TYPE_DND"};
    // Unknown types are passed over: an unknown one followed by DOCK gives false, while DIALOG
    // followed by DOCK gives true, as the first known one wins.
    for (uint32_t type : types) {
        if (type == x11::atom("_NET_WM_WINDOW_TYPE_NORMAL") ||
            type == x11::atom("_NET_WM_WINDOW_TYPE_DIALOG"))
            return true;
        for (const char* other : kOther)
            if (type == x11::atom(other))
                return false;
    }
    return true;
}

// fullscreen: whether the window asks to be fullscreen, listed or not (minimised, on another desktop).
std::optional<ListedWindow> collect(xcb_connection_t* c, xcb_window_t w, const Cookies& k, uint32_t desktop,
                                    bool needsManaged, bool& fullscreen) {
    auto prop = [c](xcb_get_property_cookie_t cookie) {
        return x11::take<xcb_get_property_reply_t>(xcb_get_property_reply, c, cookie);
    };
    // All replies are taken before the first test, so that a window rejected below leaves none
    // behind.
    const auto type = prop(k.type);
    const auto state = prop(k.state);
    const auto onDesktop = prop(k.desktop);
    const auto pid = prop(k.pid);
    const auto extents = prop(k.extents);
    const auto attributes =
        x11::take<xcb_get_window_attributes_reply_t>(xcb_get_window_attributes_reply, c, k.attributes);
    const auto geometry = x11::take<xcb_get_geometry_reply_t>(xcb_get_geometry_reply, c, k.geometry);
    const auto origin =
        x11::take<xcb_translate_coordinates_reply_t>(xcb_translate_coordinates_reply, c, k.origin);
    const std::vector<uint32_t> states = x11::values32(state.get());
    auto has = [&](const char* name) {
        return std::find(states.begin(), states.end(), x11::atom(name)) != states.end();
    };
    // Set ahead of the rejections below, so that a minimised window or one on another desktop
    // still reports it and goes on being listened to. A window that is gone has no attributes and
    // reports false.
    fullscreen = attributes && !(needsManaged && attributes->override_redirect) &&
                 normalType(x11::values32(type.get())) && has("_NET_WM_STATE_FULLSCREEN");
    if (!attributes || !geometry || !origin || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return std::nullopt;
    // The root window's children include menus, tooltips and other windows that bypass a window
    // manager; they are not listed. Windows from a client list skip this test.
    if (needsManaged && attributes->override_redirect)
        return std::nullopt;
    if (!normalType(x11::values32(type.get())))
        return std::nullopt;
    if (has("_NET_WM_STATE_HIDDEN"))
        return std::nullopt;
    // With desktop 1 current, a window on desktop 0 is left out and one on 0xFFFFFFFF stays.
    const uint32_t windowDesktop = x11::value32(onDesktop.get(), kAllDesktops);
    if (desktop != kAllDesktops && windowDesktop != kAllDesktops && windowDesktop != desktop)
        return std::nullopt;
    const std::vector<uint32_t> frame = x11::values32(extents.get()); // left, right, top, bottom
    const int left = frame.size() == 4 ? int(frame[0]) : 0;
    const int right = frame.size() == 4 ? int(frame[1]) : 0;
    const int top = frame.size() == 4 ? int(frame[2]) : 0;
    const int bottom = frame.size() == 4 ? int(frame[3]) : 0;
    ListedWindow window;
    window.id = w;
    window.pid = x11::value32(pid.get(), 0);
    // The origin is that of the client area, so the frame extends it outwards. A client at (100,
    // 130) of 800x600 with extents 2, 2, 30, 2 gives a frame at (98, 100) of 804x632, in device
    // pixels before toLogical().
    window.frame = x11::toLogical(QRect(origin->dst_x - left, origin->dst_y - top,
                                        geometry->width + left + right, geometry->height + top + bottom));
    window.fullscreen = fullscreen;
    return window;
}

// The window is one of this application's: Qt listens to it as it needs, and its mask is left alone.
bool ownWindow(uint32_t id) {
    // Testing handle() first matters: winId() would create a native window for a QWindow that has
    // none.
    for (const QWindow* window : QGuiApplication::allWindows())
        if (window->handle() && window->winId() == id)
            return true;
    return false;
}

} // namespace

X11WindowList::X11WindowList() = default;

X11WindowList::~X11WindowList() {
    // Other applications' windows must not keep an event mask from here, nor the application a
    // pointer to a destroyed filter.
    setWatched(false);
}

void X11WindowList::setWatched(bool watched) {
    if (watched == m_watched || !qGuiApp || !x11::connection())
        return;
    m_watched = watched;
    if (watched) {
        qGuiApp->installNativeEventFilter(this);
        followActiveWindow();
        return;
    }
    qGuiApp->removeNativeEventFilter(this);
    if (m_active && !ownWindow(m_active))
        listenTo(m_active, 0);
    // Cleared before followFullscreen(), which spares the active window, and so that heard() no
    // longer matches it.
    m_active = 0;
    followFullscreen({});
    xcb_flush(x11::connection());
}

// Replaces this connection's whole event mask on the window; 0 stops listening. Masks are kept per
// client, so what other applications listen to is not touched.
void X11WindowList::listenTo(uint32_t window, uint32_t mask) {
    xcb_connection_t* c = x11::connection();
    // The window may be gone already: its error is dropped, not reported by Qt.
    const xcb_void_cookie_t cookie =
        xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &mask);
    xcb_discard_reply(c, cookie.sequence);
}

// A window that is also in the fullscreen set keeps its mask when it stops being active, and needs
// no new one when it becomes active. An active id of 0 means none.
void X11WindowList::followActiveWindow() {
    const uint32_t active =
        x11::value32(x11::property(x11::rootWindow(), x11::atom("_NET_ACTIVE_WINDOW"), 1).get(), 0);
    if (active == m_active)
        return;
    if (m_active && !heardFullscreen(m_active) && !ownWindow(m_active))
        listenTo(m_active, 0);
    m_active = active;
    if (active && !heardFullscreen(active) && !ownWindow(active))
        listenTo(active, kHeard);
    xcb_flush(x11::connection());
}

// Only the differences between the old and new sets cause requests. With 3 and 7 before, 7 and 9
// now and 9 active, 3 is dropped, 7 stays as it is, and 9 is already heard as the active window.
void X11WindowList::followFullscreen(std::vector<uint32_t> windows) {
    std::sort(windows.begin(), windows.end());
    for (uint32_t window : m_fullscreen)
        if (window != m_active && !std::binary_search(windows.begin(), windows.end(), window) &&
            !ownWindow(window))
            listenTo(window, 0);
    for (uint32_t window : windows)
        if (window != m_active && !heardFullscreen(window) && !ownWindow(window))
            listenTo(window, kHeard);
    // Assigned last, because heardFullscreen() above has to search the old set. The list is sorted
    // by now, as the binary searches require.
    m_fullscreen = std::move(windows);
    xcb_flush(x11::connection());
}

bool X11WindowList::heardFullscreen(uint32_t window) const {
    return std::binary_search(m_fullscreen.begin(), m_fullscreen.end(), window);
}

bool X11WindowList::heard(uint32_t window) const {
    return window == m_active || heardFullscreen(window);
}

bool X11WindowList::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!m_watched || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, such as the ConfigureNotify a window
    // manager sends; masking it treats them like the server's own.
    switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
        if (property->window == x11::rootWindow()) {
            if (property->atom == x11::atom("_NET_ACTIVE_WINDOW")) {
                // Done before the signal, so that whoever lists the windows in response finds
                // m_active up to date.
                followActiveWindow();
                emit changed();
            } else if (property->atom == x11::atom("_NET_CLIENT_LIST_STACKING") ||
                       property->atom == x11::atom("_NET_CURRENT_DESKTOP")) {
                emit changed();
            }
        } else if (heard(property->window) && (property->atom == x11::atom("_NET_WM_STATE") ||
                                               property->atom == x11::atom("_NET_WM_DESKTOP"))) {
            emit changed();
        }
        break;
    }
    case XCB_CONFIGURE_NOTIFY:
        if (heard(static_cast<const xcb_configure_notify_event_t*>(message)->window))
            emit changed();
        break;
    case XCB_UNMAP_NOTIFY:
        if (heard(static_cast<const xcb_unmap_notify_event_t*>(message)->window))
            emit changed();
        break;
    default:
        break;
    }
    // Never consumes the event: Qt needs the same ones for its own windows.
    return false;
}

bool X11WindowList::available() {
    return QGuiApplication::platformName() == QLatin1String("xcb") && x11::connection();
}

// No value means that the desktop could not be asked; an empty list means that no window
// qualified. Besides listing, a call while watched renews the set of fullscreen windows listened
// to, so changed() covers those the latest listing found.
std::optional<QList<ListedWindow>> X11WindowList::windows() {
    xcb_connection_t* c = x11::connection();
    const xcb_window_t root = x11::rootWindow();
    if (!c || root == XCB_NONE)
        return std::nullopt;
    std::vector<uint32_t> ids =
        x11::values32(x11::property(root, x11::atom("_NET_CLIENT_LIST_STACKING"), kMaxWindows).get());
    // An absent or empty client list is treated as having no window manager.
    const bool managed = !ids.empty();
    if (!managed) {
        // No window manager: the top-level windows themselves, bottom to top.
        x11::Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        if (!tree)
            return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = std::min(xcb_query_tree_children_length(tree.get()), int(kMaxWindows));
        ids.assign(children, children + count);
    }
    const uint32_t desktop =
        x11::value32(x11::property(root, x11::atom("_NET_CURRENT_DESKTOP"), 1).get(), kAllDesktops);
    std::vector<Cookies> cookies;
    cookies.reserve(ids.size());
    for (uint32_t id : ids)
        cookies.push_back(ask(c, id, root));
    QList<ListedWindow> list;
    std::vector<uint32_t> fullscreen;
    for (size_t i = 0; i < ids.size(); ++i) {
        bool asks = false;
        // A window closed since the ids were read has no replies to use and is simply left out.
        if (std::optional<ListedWindow> window = collect(c, ids[i], cookies[i], desktop, !managed, asks))
            list.append(*window);
        if (asks)
            fullscreen.push_back(ids[i]);
    }
    // A fullscreen window that is not active can still be minimised, moved or left fullscreen: it is heard too.
    if (m_watched)
        followFullscreen(std::move(fullscreen));
    return list;
}
