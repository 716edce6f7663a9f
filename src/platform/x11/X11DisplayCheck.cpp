/*
 * Tests whether the X display can be reached by opening and closing a connection of its own,
 * before Qt tries, and lets through setups that point Qt at another platform.
 */
#include "platform/x11/X11DisplayCheck.h"

#include <X11/Xlib.h>

#include <cstdlib>

X11DisplayCheck checkDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return {true, {}}; // offscreen, wayland…: Qt reports its own errors without aborting here
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        // With xcb requested explicitly, a Wayland session does not make up for a missing DISPLAY.
        if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && platform.isEmpty())
            return {true, {}};
        return {false,
                QStringLiteral("no display: DISPLAY is not set (start Marlune inside an X11 session)")};
    }
    Display* dpy = XOpenDisplay(display);
    if (!dpy)
        return {
            false,
            QStringLiteral("no display: cannot open X display \"%1\"").arg(QString::fromLocal8Bit(display))};
    XCloseDisplay(dpy);
    return {true, {}};
}
