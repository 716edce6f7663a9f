#include "platform/x11/X11WindowActivation.h"

#include "platform/x11/X11Support.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

// Sends the request once the window is exposed (mapped by the window manager), then goes.
class WhenExposed : public QObject {
public:
    explicit WhenExposed(QWindow* window) : QObject(window), m_window(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed()) {
            x11::requestActivation(xcb_window_t(m_window->winId()));
            deleteLater();
        }
        return false;
    }

private:
    QWindow* m_window;
};

} // namespace

bool X11WindowActivation::available() {
    return QGuiApplication::platformName() == QLatin1String("xcb") && x11::connection();
}

void X11WindowActivation::activate(QWidget* window) {
    if (!window)
        return;
    window = window->window();
    window->raise();
    window->activateWindow();
    QWindow* handle = window->windowHandle();
    if (!handle || !x11::wmSupports(x11::atom("_NET_ACTIVE_WINDOW")))
        return; // without a window manager Qt's request sets the focus
    // One pending request per window: a second activate() before the map adds none.
    for (QObject* child : handle->children()) {
        if (dynamic_cast<WhenExposed*>(child))
            return;
    }
    if (handle->isExposed() && x11::viewable(xcb_window_t(handle->winId())))
        x11::requestActivation(xcb_window_t(handle->winId()));
    else
        new WhenExposed(handle);
}
