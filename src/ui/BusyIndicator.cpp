/*
 * Draws a three-quarter ring that a timer turns step by step while the widget is shown. Each tick
 * advances the step and asks for a repaint, and painting derives the angle from the step alone.
 */
#include "ui/BusyIndicator.h"

#include "ui/TextColors.h"

#include <QPainter>

namespace {
// A turn in twelve steps of 80 ms: smooth enough for a mark this small, and cheap while it runs.
constexpr int kSteps = 12;
// 12 steps of 80 ms make a full turn in 960 ms.
constexpr int kStepMs = 80;
} // namespace

BusyIndicator::BusyIndicator(int side, const QString& accessibleName, QWidget* parent)
    : QWidget(parent), m_side(side) {
    setObjectName(QStringLiteral("busy-indicator"));
    setFixedSize(side, side);
    setAccessibleName(accessibleName);
    m_timer.setInterval(kStepMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSteps;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // An eighth of the side, but at least 1.5: side 16 gives 2, side 8 gives 1.5.
    const qreal pen = std::max(1.5, m_side / 8.0);
    painter.setPen(QPen(secondaryColor(this), pen, Qt::SolidLine, Qt::RoundCap));
    // The stroke is centred on the ring, so the inset keeps its outer half and round ends inside
    // the widget.
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    // Qt counts angles in sixteenths of a degree, anticlockwise. Step 1 starts at -480, which is
    // 30 degrees clockwise.
    painter.drawArc(ring, -m_step * (360 / kSteps) * 16, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_timer.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    m_timer.stop();
    QWidget::hideEvent(event);
}
