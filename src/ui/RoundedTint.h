#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The one tinted rounded fill of the views (a selection, a hover, a track, a card's box): area with its corners
// rounded by radius, filled with color at an opacity of its own (0 to 1). The painter's hints are the caller's.
void fillRoundedTint(QPainter& painter, const QRectF& area, qreal radius, QColor color, qreal alpha);
