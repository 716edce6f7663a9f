#include "dictation/VoiceTextBlock.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QTextBlockFormat>
#include <QTextCursor>

#include <algorithm>
#include <cmath>

VoiceTextBlock::VoiceTextBlock(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_document.setDocumentMargin(0);
    m_document.setUndoRedoEnabled(false);
    layOut();
}

double VoiceTextBlock::lineSpacing(const QFont& font) {
    const double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    return std::max(1.625 * size - QFontMetricsF(font).lineSpacing(), 0.0);
}

void VoiceTextBlock::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    layOut();
}

void VoiceTextBlock::layOut() {
    m_document.setDefaultFont(font());
    m_document.setPlainText(m_text);
    QTextBlockFormat format;
    format.setLineHeight(lineSpacing(font()), QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(&m_document);
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
    updateGeometry();
    update();
}

int VoiceTextBlock::heightForWidth(int width) const {
    m_document.setTextWidth(std::max(width, 1));
    // The spacing goes between lines: the document also puts it under the last one, and one line with it no
    // longer fits the one-line text area of the panel (a scroll bar would show).
    const double trailing = m_text.isEmpty() ? 0 : lineSpacing(font());
    return int(std::ceil(std::max(m_document.size().height() - trailing, 0.0)));
}

QSize VoiceTextBlock::sizeHint() const {
    return {200, heightForWidth(width() > 0 ? width() : 200)};
}

QSize VoiceTextBlock::minimumSizeHint() const {
    return {0, heightForWidth(width() > 0 ? width() : 200)};
}

void VoiceTextBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_document.setTextWidth(width());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
    m_document.documentLayout()->draw(&painter, context);
}

void VoiceTextBlock::resizeEvent(QResizeEvent* event) {
    // The minimum height is that of the present width: a text set before the panel first took its width (a
    // refusal shown at once) would otherwise keep the height of many narrow lines, and scroll.
    if (event->size().width() != event->oldSize().width())
        updateGeometry();
    QWidget::resizeEvent(event);
}

void VoiceTextBlock::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange)
        layOut();
    QWidget::changeEvent(event);
}
