/*
 * Raises a window and asks for its activation; null does nothing.
 */
#include "platform/qt/QtWindowActivation.h"

#include <QWidget>

void QtWindowActivation::activate(QWidget* window) {
    if (!window)
        return;
    window->raise();
    window->activateWindow();
}
