/*
 * Activates windows and checks their focus through Qt alone.
 */
#include "platform/qt/QtWindowFocus.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

void QtWindowFocus::activate(QWidget* window) {
    if (!window)
        return;
    window->raise();
    window->activateWindow();
}

quintptr QtWindowFocus::focusedWindow() const {
    return 0;
}

bool QtWindowFocus::holdsFocus(const QWidget* window) const {
    // The handle is tested first: without it, a widget with no native window would match when no
    // window has the focus.
    return window && window->windowHandle() && QGuiApplication::focusWindow() == window->windowHandle();
}

void QtWindowFocus::focusBack(quintptr, const QWidget*) {
}
