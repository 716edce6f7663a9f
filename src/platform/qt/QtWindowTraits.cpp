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

void QtWindowTraits::returnAboveLaunched() {
}

void QtWindowTraits::keepFloatingBelow(QWidget*) {
    // Qt's floating windows are the window manager's, which keeps a dialog above them itself.
}
