#include "platform/qt/QtWindowTraits.h"

#include <QWidget>
#include <QWindow>

Qt::WindowFlags QtWindowTraits::floatingFlags() const {
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
}

void QtWindowTraits::prepare(QWidget*, bool) {
}

bool QtWindowTraits::startSystemMove(QWidget* window) {
    return window && window->windowHandle() && window->windowHandle()->startSystemMove();
}

void QtWindowTraits::setInputRegion(QWidget*, const std::optional<QRegion>&) {
}

void QtWindowTraits::keepPictureOnResize(QWidget*, Qt::Edge) {
}

void QtWindowTraits::setGeometryKeepingPicture(QWidget* window, const QRect& geometry) {
    if (window)
        window->setGeometry(geometry);
}

void QtWindowTraits::clipToDrawing(QWidget*) {
    // Without X11 there is nothing to cut by: the offscreen platform shows no desktop.
}

void QtWindowTraits::takeFocus(QWidget* window) {
    if (!window || !window->windowHandle())
        return;
    window->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    window->activateWindow();
}

void QtWindowTraits::returnFocus(QWidget* window) {
    if (window && window->windowHandle())
        window->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, true);
}

void QtWindowTraits::passFocus(QWidget* from, QWidget* to) {
    if (from && from != to && from->windowHandle())
        from->windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    takeFocus(to);
}

void QtWindowTraits::returnAboveLaunched() {
}

void QtWindowTraits::keepFloatingBelow(QWidget*) {
    // Qt's floating windows are the window manager's, which keeps a dialog above them itself.
}
