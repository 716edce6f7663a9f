/*
 * Answers each call with Qt's current cursor position and mouse buttons, keeping no state.
 */
#include "platform/qt/QtPointerMonitor.h"

#include <QCursor>
#include <QGuiApplication>

PointerState QtPointerMonitor::pointer() const {
    return {QCursor::pos(), QGuiApplication::mouseButtons()};
}
