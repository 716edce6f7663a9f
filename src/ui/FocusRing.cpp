/*
 * Decides from the reason of a focus change whether a control shows its ring, and paints that
 * ring. The caller keeps the last answer and passes it back as ringed, since window and popup
 * changes carry it over.
 */
#include "ui/FocusRing.h"

#include <QPainter>
#include <QPen>

namespace FocusRing {

bool shownAfterFocusIn(Qt::FocusReason reason, bool ringed) {
    switch (reason) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        return true;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
        return ringed;
    default:
        return false;
    }
}

bool shownAfterFocusOut(Qt::FocusReason reason, bool ringed) {
    return (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) && ringed;
}

void paint(QPainter& painter, const QRectF& box, qreal radius, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, kWidth));
    painter.setBrush(Qt::NoBrush);
    // The pen runs centred on the path, so the path moves in by half its width: with kWidth 2, a
    // box of 40 by 20 and radius 5 gives 38 by 18 and radius 4.
    painter.drawRoundedRect(box.adjusted(kWidth / 2, kWidth / 2, -kWidth / 2, -kWidth / 2),
                            radius - kWidth / 2, radius - kWidth / 2);
    painter.restore();
}

} // namespace FocusRing
