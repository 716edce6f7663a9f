#include "content/ReplyTextCanvas.h"

#include "content/ReplyTextAccessible.h"
#include "content/ReplyTextLayout.h"
#include "platform/PasteBoard.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

ReplyTextCanvas::ReplyTextCanvas(PasteBoard* pasteBoard, QWidget* parent)
    : QWidget(parent), m_pasteBoard(pasteBoard ? *pasteBoard : PasteBoard::shared()) {
    ReplyTextAccessible::installFactory();
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
}

qreal ReplyTextCanvas::Piece::bottom() const {
    return origin.y() + (extent >= 0 ? extent : layout->height());
}

QColor ReplyTextCanvas::textColor(ColorScheme scheme) {
    return scheme == ColorScheme::Dark ? QColor(Qt::white) : QColor(26, 28, 31);
}

void ReplyTextCanvas::setPieces(QList<Piece> pieces) {
    m_pieces = std::move(pieces);
    if (m_selectionPiece >= m_pieces.size())
        m_selectionPiece = -1;
    update();
}

QString ReplyTextCanvas::plainText() const {
    QStringList texts;
    for (const Piece& piece : m_pieces) {
        if (piece.selectable)
            texts << piece.layout->text();
    }
    return texts.join(QStringLiteral("\n"));
}

QString ReplyTextCanvas::selectedText() const {
    if (m_selectionPiece < 0 || m_anchor == m_cursor)
        return {};
    const QString text = m_pieces.at(m_selectionPiece).layout->text();
    const int from = qMin(m_anchor, m_cursor);
    return text.mid(from, qAbs(m_cursor - m_anchor));
}

std::optional<std::pair<int, int>> ReplyTextCanvas::selectionRange() const {
    if (m_selectionPiece < 0 || m_anchor == m_cursor || !m_pieces.at(m_selectionPiece).selectable)
        return std::nullopt;
    int offset = 0;
    for (qsizetype i = 0; i < m_selectionPiece; ++i) {
        if (m_pieces.at(i).selectable)
            offset += int(m_pieces.at(i).layout->text().size()) + 1;
    }
    return std::pair{offset + qMin(m_anchor, m_cursor), offset + qMax(m_anchor, m_cursor)};
}

void ReplyTextCanvas::clearSelection() {
    if (m_selectionPiece < 0)
        return;
    m_selectionPiece = -1;
    update();
}

void ReplyTextCanvas::select(qsizetype piece, int from, int to) {
    if (piece < 0 || piece >= m_pieces.size())
        return;
    const int length = int(m_pieces.at(piece).layout->text().size());
    m_selectionPiece = piece;
    m_anchor = qBound(0, from, length);
    m_cursor = qBound(0, to, length);
    update();
}

bool ReplyTextCanvas::copy() {
    const QString text = selectedText();
    return !text.isEmpty() && m_pasteBoard.setText(text);
}

void ReplyTextCanvas::paintUnder(QPainter&, const QRect&) {
}

void ReplyTextCanvas::paintEvent(QPaintEvent* event) {
    prepare();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect exposed = event->rect();
    paintUnder(painter, exposed);
    const QColor color = textColor();
    const QColor link = palette().color(QPalette::Link);
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlighted = palette().color(QPalette::HighlightedText);
    // Pieces are ordered by their tops: start at the first that can reach the exposed area.
    auto first = std::lower_bound(m_pieces.cbegin(), m_pieces.cend(), exposed.top(),
                                  [](const Piece& p, int top) { return p.bottom() < top; });
    for (auto it = first; it != m_pieces.cend() && it->origin.y() <= exposed.bottom() + 1; ++it) {
        const qsizetype index = it - m_pieces.cbegin();
        const std::pair<int, int> selection =
            index == m_selectionPiece ? std::pair{m_anchor, m_cursor} : std::pair{0, 0};
        it->layout->draw(painter, it->origin, color, link, selection, highlight, highlighted, exposed);
    }
}

qsizetype ReplyTextCanvas::pieceAt(QPointF point) const {
    auto first = std::lower_bound(m_pieces.cbegin(), m_pieces.cend(), point.y(),
                                  [](const Piece& p, qreal y) { return p.bottom() <= y; });
    qsizetype found = -1;
    for (qsizetype i = first - m_pieces.cbegin(); i < m_pieces.size(); ++i) {
        const Piece& piece = m_pieces.at(i);
        if (point.y() < piece.origin.y())
            break;
        // Of pieces side by side, the one furthest right that starts left of the point.
        if (piece.selectable && point.y() < piece.bottom() && point.x() >= piece.origin.x() &&
            (found < 0 || piece.origin.x() > m_pieces.at(found).origin.x()))
            found = i;
    }
    return found;
}

QString ReplyTextCanvas::linkAt(QPointF point) const {
    const qsizetype index = pieceAt(point);
    if (index < 0)
        return {};
    const Piece& piece = m_pieces.at(index);
    return piece.layout->linkAt(point - piece.origin);
}

void ReplyTextCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    prepare();
    m_pressed = true;
    m_pressPoint = event->position();
    m_pressLink = linkAt(event->position());
    const qsizetype index = pieceAt(event->position());
    m_selectionPiece = index;
    if (index >= 0) {
        const Piece& piece = m_pieces.at(index);
        m_anchor = m_cursor = piece.layout->cursorAt(event->position() - piece.origin);
    }
    update();
}

void ReplyTextCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) {
        setCursor(linkAt(event->position()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
        return;
    }
    if (m_selectionPiece < 0)
        return;
    const Piece& piece = m_pieces.at(m_selectionPiece);
    const int cursor = piece.layout->cursorAt(event->position() - piece.origin);
    if (cursor != m_cursor) {
        m_cursor = cursor;
        update();
    }
}

void ReplyTextCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed)
        return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    const bool click = (event->position() - m_pressPoint).manhattanLength() < 4;
    if (click && !m_pressLink.isEmpty() && m_pressLink == linkAt(event->position())) {
        clearSelection();
        emit linkActivated(m_pressLink);
    }
}

void ReplyTextCanvas::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ReplyTextCanvas::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        update();
}
