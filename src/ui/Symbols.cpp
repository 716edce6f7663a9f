/*
 * Supplies the named colours per scheme and draws icon masks in a colour. SymbolView keeps a name,
 * a size and a colour choice, and turns them into a pixmap at each paint, so its setters and a
 * palette change need no more than a repaint.
 */
#include "ui/Symbols.h"

#include <QEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QtMath>

QColor systemColor(SystemColor color, ColorScheme scheme) {
    const bool dark = scheme == ColorScheme::Dark;
    switch (color) {
    case SystemColor::Blue:
        return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    case SystemColor::Teal:
        return dark ? QColor(64, 200, 224) : QColor(48, 176, 199);
    case SystemColor::Orange:
        return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
    case SystemColor::Red:
        return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
    case SystemColor::Yellow:
        return dark ? QColor(255, 214, 10) : QColor(230, 176, 0);
    case SystemColor::Green:
        return dark ? QColor(48, 209, 88) : QColor(40, 180, 70);
    case SystemColor::Mint:
        // Mint takes the return after the switch, which also gives every path a colour.
        break;
    }
    return dark ? QColor(99, 230, 226) : QColor(0, 199, 190);
}

QPixmap symbolPixmap(const QString& name, qreal side, const QColor& color, qreal devicePixelRatio) {
    // Rounded up so a fractional side is not cut off: 12.5 at a ratio of 2 gives 13 x 2 = 26
    // pixels.
    QPixmap pixmap(QSize(qCeil(side), qCeil(side)) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(name));
    if (!renderer.isValid())
        return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, side, side));
    // SourceIn keeps the icon's coverage and replaces its black with the colour, so soft edges
    // stay soft.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, side, side), color);
    return pixmap;
}

SymbolView::SymbolView(const QString& name, qreal side, QWidget* parent)
    : QWidget(parent), m_name(name), m_side(side) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void SymbolView::setSymbol(const QString& name) {
    if (name == m_name)
        return;
    m_name = name;
    update();
}

void SymbolView::setColor(std::optional<QColor> color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void SymbolView::setPrimary(bool primary) {
    m_primary = primary;
    update();
}

// A fixed colour wins over primary; the other two follow the widget's palette.
QColor SymbolView::color() const {
    if (m_color)
        return *m_color;
    return m_primary ? palette().color(QPalette::WindowText) : secondaryColor(this);
}

QSize SymbolView::sizeHint() const {
    return QSize(qCeil(m_side), qCeil(m_side));
}

void SymbolView::paintEvent(QPaintEvent*) {
    if (m_name.isEmpty())
        return;
    QPainter painter(this);
    const QPixmap pixmap = symbolPixmap(m_name, m_side, color(), devicePixelRatioF());
    // Back to logical pixels for centring: 26 pixels at a ratio of 2 are 13, which leaves 9.5 on
    // either side in a box 32 wide.
    const QSizeF size = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), pixmap);
}

void SymbolView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}
