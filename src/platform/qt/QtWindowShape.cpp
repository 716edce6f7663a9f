#include "platform/qt/QtWindowShape.h"

#include <QWidget>

void QtWindowShape::setInputRegion(QWidget*, const std::optional<QRegion>&) {
}

void QtWindowShape::keepPictureOnResize(QWidget*, Qt::Edge) {
}

void QtWindowShape::setGeometryKeepingPicture(QWidget* window, const QRect& geometry) {
    if (window)
        window->setGeometry(geometry);
}

void QtWindowShape::clipToDrawing(QWidget*) {
    // Without X11 there is nothing to cut by: the offscreen platform shows no desktop.
}
