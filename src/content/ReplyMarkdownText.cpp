/*
 * Shows one text through a single ReplyTextLayout, which the canvas base paints as its only piece
 * and the size queries measure. Those queries are const yet re-lay that shared layout at the width
 * they ask about. prepare() and resizeEvent() therefore lay it out again at the widget's real
 * width.
 */
#include "content/ReplyMarkdownText.h"

#include "content/ReplyTextLayout.h"

#include <QResizeEvent>
#include <QtMath>

ReplyMarkdownText::ReplyMarkdownText(const ReplyText& text, MarluneTypography typography, int heading,
                                     bool code, bool table, QFont::Weight weight, PasteBoard* pasteBoard,
                                     QWidget* parent)
    : ReplyTextCanvas(pasteBoard, parent), m_format{typography, heading, code, table, weight} {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(!code);
    setSizePolicy(policy);
    setText(text);
}

ReplyMarkdownText::~ReplyMarkdownText() = default;

void ReplyMarkdownText::setText(const ReplyText& text) {
    // The piece below holds a raw pointer to this layout, so each replacement has to be followed
    // by setPieces().
    m_layout = std::make_unique<ReplyTextLayout>(text, m_format, !m_format.code);
    relayout(width() > 0 ? width() : 452);
    setPieces({Piece{m_layout.get(), QPointF(0, 0), true}});
    updateGeometry();
}

void ReplyMarkdownText::relayout(qreal width) const {
    m_layout->layout(width);
}

void ReplyMarkdownText::prepare() {
    relayout(width());
}

bool ReplyMarkdownText::hasHeightForWidth() const {
    return !m_format.code;
}

int ReplyMarkdownText::heightForWidth(int width) const {
    relayout(width);
    return qCeil(m_layout->height());
}

QSize ReplyMarkdownText::sizeHint() const {
    if (m_format.code) {
        relayout(0);
        return QSize(qCeil(m_layout->naturalWidth()) + 1, qCeil(m_layout->height()));
    }
    const int w = width() > 0 ? width() : 452;
    relayout(w);
    // With w at 452, a natural width of 300.2 gives 302, while 800 is capped at 452 and wraps.
    return QSize(qMin(w, qCeil(m_layout->naturalWidth()) + 1), qCeil(m_layout->height()));
}

QSize ReplyMarkdownText::minimumSizeHint() const {
    if (m_format.code)
        return sizeHint();
    return QSize(0, 0);
}

void ReplyMarkdownText::resizeEvent(QResizeEvent* event) {
    ReplyTextCanvas::resizeEvent(event);
    relayout(event->size().width());
    update();
}
