/*
 * Implements small palette-aware widgets: plain and faded labels, an icon label and a spinner. The
 * labels redo their colours or pixmap on a palette change, while the spinner reads the palette at
 * each paint and is driven by an animation tied to its visibility.
 */
#include "newchat/NewChatViews.h"

#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace {

// Replaces the alpha rather than scaling it.
QColor faded(QColor color) {
    color.setAlphaF(0.55f);
    return color;
}

} // namespace

// Plain format keeps markup in the text from being interpreted.
QLabel* newchatviews::plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

SecondaryLabel::SecondaryLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    fade();
}

void SecondaryLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !m_fading)
        fade();
}

void SecondaryLabel::fade() {
    // The label's own palette change must not fade the faded colour again.
    m_fading = true;
    // Drops the label's own colour first, so the next line reads the inherited one; otherwise a
    // theme change would never show.
    setPalette(QPalette());
    setTextColor(this, faded(palette().color(QPalette::WindowText)));
    m_fading = false;
}

IconLabel::IconLabel(const QString& icon, int side, bool secondary, QWidget* parent)
    : QLabel(parent), m_icon(icon), m_side(side), m_secondary(secondary) {
    setFixedSize(side, side);
    setAlignment(Qt::AlignCenter);
    render();
}

void IconLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        render();
}

// Leaves the palette alone, so changeEvent needs no guard here.
void IconLabel::render() {
    const QColor text = palette().color(QPalette::WindowText);
    setPixmap(symbolPixmap(m_icon, m_side, m_secondary ? faded(text) : text, devicePixelRatioF()));
}

BusyIndicator::BusyIndicator(int side, QWidget* parent) : QWidget(parent), m_side(side) {
    setFixedSize(side, side);
    m_turn = new QVariantAnimation(this);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(900);
    // Loops until stopped; 360 and 0 degrees look alike, so the restart is seamless.
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toReal();
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Side 10 gives 1.43, raised to 1.5; side 14 gives 2.
    const qreal pen = qMax<qreal>(1.5, m_side / 7.0);
    const QRectF arc = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    painter.setPen(QPen(faded(palette().color(QPalette::WindowText)), pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree anticlockwise, so the negated angle turns the 270-degree
    // arc clockwise.
    painter.drawArc(arc, int(-m_angle * 16), 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs only while shown, so a hidden spinner causes no timer work.
    m_turn->start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_turn->stop();
}
