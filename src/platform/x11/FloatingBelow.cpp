/*
 * Restacks the application's own unmanaged windows around a dialog with direct xcb requests.
 * watch() attaches one object to the dialog, and its event filter drives the rest: Show finds the
 * native window to follow, each exposure of it runs lower(), and Hide runs raiseAgain(). m_lowered
 * carries the moved windows from one to the other.
 */
#include "platform/x11/FloatingBelow.h"

#include "platform/x11/X11Support.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace {

// The root's child that holds a window: its frame, for a managed one.
xcb_window_t topLevelOf(xcb_window_t window) {
    xcb_connection_t* c = x11::connection();
    // Each step waits for a reply from the X server, so the climb is bounded. For a client inside
    // a frame, the first query finds the frame, the second finds the root above it, and the frame
    // is returned. A failed query returns the window reached so far.
    for (int depth = 0; depth < 16; ++depth) {
        const auto tree =
            x11::take<xcb_query_tree_reply_t>(xcb_query_tree_reply, c, xcb_query_tree(c, window));
        if (!tree || tree->parent == tree->root || tree->parent == XCB_NONE)
            return window;
        window = tree->parent;
    }
    return window;
}

} // namespace

void FloatingBelow::watch(QWidget* dialog) {
    if (!dialog || dialog->findChild<FloatingBelow*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    new FloatingBelow(dialog);
}

FloatingBelow::FloatingBelow(QWidget* dialog) : QObject(dialog), m_dialog(dialog) {
    dialog->installEventFilter(this);
}

bool FloatingBelow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_dialog && event->type() == QEvent::Show) {
        // Sent once the native window exists, before it maps: its exposures are followed from here.
        QWindow* handle = m_dialog->windowHandle();
        // A dialog can get another native window between two shows; the filter then moves to the
        // new one.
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
        lower();
    }
    return false;
}

void FloatingBelow::lower() {
    xcb_connection_t* c = x11::connection();
    if (!c || !m_dialog->internalWinId())
        return;
    const xcb_window_t frame = topLevelOf(xcb_window_t(m_dialog->internalWinId()));
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == m_dialog || !window->isVisible() || !window->internalWinId() ||
            !window->windowFlags().testFlag(Qt::X11BypassWindowManagerHint))
            continue;
        // X restacks only against a sibling, and a managed dialog sits inside its frame, so the
        // frame is named and not the dialog. The values must follow the order of the mask bits:
        // sibling, then stack mode.
        const uint32_t values[] = {frame, XCB_STACK_MODE_BELOW};
        xcb_configure_window(c, xcb_window_t(window->internalWinId()),
                             XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
        // Exposures repeat while the dialog is up; each window is listed once.
        if (!m_lowered.contains(window))
            m_lowered.append(window);
    }
    xcb_flush(c);
}

void FloatingBelow::raiseAgain() {
    xcb_connection_t* c = x11::connection();
    // Emptied first, so the next show starts with a new list even if there is no connection.
    const QList<QPointer<QWidget>> lowered = std::exchange(m_lowered, {});
    if (!c)
        return;
    for (const QPointer<QWidget>& window : lowered) {
        // A window may have been destroyed or hidden while the dialog was up.
        if (!window || !window->isVisible() || !window->internalWinId())
            continue;
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c, xcb_window_t(window->internalWinId()), XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    xcb_flush(c);
}
