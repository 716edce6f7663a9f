/*
 * Fills a rounded rectangle without an outline; alpha replaces any opacity color already had.
 */
#include "ui/RoundedTint.h"

#include <QPainter>
#include <QPainterPath>

void fillRoundedTint(QPainter& painter, const QRectF& area, qreal radius, QColor color, qreal alpha) {
    color.setAlphaF(float(alpha));
    QPainterPath shape;
    shape.addRoundedRect(area, radius, radius);
    painter.fillPath(shape, color);
}
