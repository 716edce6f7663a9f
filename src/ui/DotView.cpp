/*
 * Paints an antialiased circle that fills a fixed square and lets mouse events through to what
 * lies beneath.
 */
#include "ui/DotView.h"

#include <QPainter>

DotView::DotView(const QColor& color, int side, QWidget* parent) : QWidget(parent), m_color(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(side, side);
}

void DotView::setColor(const QColor& color) {
    m_color = color;
    // The colour is read only while painting.
    update();
}

void DotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}
