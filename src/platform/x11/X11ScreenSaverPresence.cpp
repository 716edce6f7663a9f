#include "platform/x11/X11ScreenSaverPresence.h"

#include "platform/x11/X11Support.h"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

bool X11ScreenSaverPresence::available() {
    return QGuiApplication::platformName() == QLatin1String("xcb") && x11::display();
}

std::optional<qint64> X11ScreenSaverPresence::idleMs() {
    Display* display = x11::display();
    if (!display)
        return std::nullopt;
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
