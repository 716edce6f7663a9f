#include "island/IslandWidgets.h"

#include <QBoxLayout>
#include <QPainter>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::setFullText(const QString& text) {
    m_full = text;
    elide();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

QSize ElidedLabel::sizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(m_full) + 2, QLabel::sizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(width(), 0)));
}

FittedLabel::FittedLabel(const QFont& font, QWidget* parent) : QLabel(parent), m_base(font) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setFont(font);
}

void FittedLabel::setFullText(const QString& text) {
    setText(text);
    fit();
    updateGeometry();
}

QSize FittedLabel::minimumSizeHint() const {
    return QSize(0, QFontMetrics(m_base).height());
}

QSize FittedLabel::sizeHint() const {
    return QSize(QFontMetrics(m_base).horizontalAdvance(text()) + 1, QFontMetrics(m_base).height());
}

void FittedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void FittedLabel::fit() {
    QFont font = m_base;
    const int room = contentsRect().width();
    while (font.pixelSize() > kSmallestPixelSize && QFontMetrics(font).horizontalAdvance(text()) > room)
        font.setPixelSize(font.pixelSize() - 1);
    if (font != this->font())
        setFont(font);
}

void clearLayout(QBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        if (QLayout* child = item->layout())
            clearLayout(qobject_cast<QBoxLayout*>(child));
        delete item;
    }
}

DotView::DotView(const QColor& color, int side, QWidget* parent) : QWidget(parent), m_color(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(side, side);
}

void DotView::setColor(const QColor& color) {
    m_color = color;
    update();
}

void DotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}
