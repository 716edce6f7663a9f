#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The ring a control draws while the keyboard brought it the focus (never after a click), in the accent colour.
namespace FocusRing {

constexpr qreal kWidth = 2;

// Whether the control shows its ring once the focus came for reason; ringed: whether it did before (a window
// or a menu that took the focus and gave it back leaves it as it was).
bool shownAfterFocusIn(Qt::FocusReason reason, bool ringed);
bool shownAfterFocusOut(Qt::FocusReason reason, bool ringed);
// A ring inside box.
void paint(QPainter& painter, const QRectF& box, qreal radius, const QColor& color);

} // namespace FocusRing
