/*
 * Finds the active window and the process behind it, asking the X server afresh on each call.
 * activeWindow() goes by the window manager's root property first and by the input focus second,
 * then pairs the window with the pid stated in its own property. processName() turns such a pid
 * into a name through /proc. The notifier's signal is passed on as activeWindowChanged.
 */
#include "platform/x11/X11DesktopFocus.h"

#include "platform/x11/X11ActiveWindowNotifier.h"
#include "platform/x11/X11Support.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

// Each level costs a round trip to the server, so the climb is bounded: a window 16 levels below
// the root is still resolved, one 17 levels down gives XCB_NONE.
constexpr int kMaxDepth = 16;

// The root's child that holds a window: its top-level window (or a window manager's frame).
xcb_window_t topLevelOf(xcb_connection_t* c, xcb_window_t window) {
    for (int depth = 0; depth < kMaxDepth && window != XCB_NONE; ++depth) {
        const auto tree =
            x11::take<xcb_query_tree_reply_t>(xcb_query_tree_reply, c, xcb_query_tree(c, window));
        if (!tree)
            return XCB_NONE;
        if (tree->parent == tree->root || tree->parent == XCB_NONE)
            return window;
        window = tree->parent;
    }
    return XCB_NONE;
}

qint64 pidOf(xcb_window_t window) {
    // A window without the property yields 0, for which processName() returns an empty name.
    return qint64(x11::value32(x11::property(window, x11::atom("_NET_WM_PID"), 1).get(), 0));
}

} // namespace

X11DesktopFocus::X11DesktopFocus(QObject* parent)
    : DesktopFocus(parent), m_notifier(new X11ActiveWindowNotifier(this)) {
    connect(m_notifier, &X11ActiveWindowNotifier::changed, this, &DesktopFocus::activeWindowChanged);
}

bool X11DesktopFocus::available() {
    return x11::connection() != nullptr;
}

std::optional<ActiveWindow> X11DesktopFocus::activeWindow() {
    xcb_connection_t* c = x11::connection();
    if (!c)
        return std::nullopt;
    const xcb_window_t root = x11::rootWindow();
    xcb_window_t window = XCB_NONE;
    if (x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW")))
        window = x11::value32(x11::property(root, x11::atom("_NET_ACTIVE_WINDOW"), 1).get(), XCB_NONE);
    // Also taken when the window manager supports the property but it names no window.
    if (window == XCB_NONE) {
        const auto focus =
            x11::take<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply, c, xcb_get_input_focus(c));
        // None and PointerRoot are special values, not windows to climb from.
        if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
            focus->focus == root)
            return std::nullopt;
        window = topLevelOf(c, focus->focus);
    }
    if (window == XCB_NONE)
        return std::nullopt;
    return ActiveWindow{window, pidOf(window)};
}

QString X11DesktopFocus::processName(qint64 pid) {
    if (pid <= 0)
        return {};
    const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    if (!executable.isEmpty())
        return QFileInfo(executable).fileName();
    // Another user's process hides its executable; its name (at most 15 bytes) is still there.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    // The kernel ends the name with a newline, which trimmed() drops.
    return QString::fromUtf8(comm.read(64)).trimmed();
}
