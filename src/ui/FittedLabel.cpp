/*
 * Lowers the font size pixel by pixel until the text fits. Each fit starts again from m_base, so
 * the text grows back when there is more room, and the size hints measure m_base so that a
 * shrunken font does not shrink them too.
 */
#include "ui/FittedLabel.h"

#include <QFontMetrics>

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
    // m_base needs a size set in pixels: pixelSize() is -1 for one set in points, and the loop
    // would not run.
    QFont font = m_base;
    const int room = contentsRect().width();
    while (font.pixelSize() > kSmallestPixelSize && QFontMetrics(font).horizontalAdvance(text()) > room)
        font.setPixelSize(font.pixelSize() - 1);
    if (font != this->font())
        setFont(font);
}
