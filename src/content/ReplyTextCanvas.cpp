/*
 * Paints a top-to-bottom list of laid-out texts and turns mouse drags into a selection over them.
 * The selection is an anchor and a cursor, each a piece index with a character offset, from which
 * painting, copying and the range reported to assistive technology are derived. Painting, pressing
 * and dragging call prepare() first, because a subclass may change pieces there; the binary
 * searches then rely on the order of the pieces. Layouts are borrowed pointers, so whoever
 * supplies them must keep them alive or replace them in the piece before they go.
 */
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
    // Moves must arrive with no button held too, or the pointing hand over links would not appear.
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
}

qreal ReplyTextCanvas::Piece::bottom() const {
    return origin.y() + (extent >= 0 ? extent : layout ? layout->height() : 0);
}

QColor ReplyTextCanvas::textColor(ColorScheme scheme) {
    return scheme == ColorScheme::Dark ? QColor(Qt::white) : QColor(26, 28, 31);
}

void ReplyTextCanvas::setPieces(QList<Piece> pieces) {
    m_pieces = std::move(pieces);
    for (Piece& piece : m_pieces) {
        // Resolved now and kept, so offsets into the piece still hold when its layout is later set
        // to null.
        if (piece.length < 0)
            piece.length = piece.layout ? piece.layout->length() : 0;
    }
    // Both ends go together: an index past the list would make selectedText() read a piece that no
    // longer exists.
    if (qMax(m_anchor.piece, m_cursor.piece) >= m_pieces.size())
        m_anchor = m_cursor = Position{};
    update();
}

void ReplyTextCanvas::appendPieces(const QList<Piece>& pieces) {
    const qsizetype first = m_pieces.size();
    m_pieces.append(pieces);
    for (qsizetype i = first; i < m_pieces.size(); ++i) {
        Piece& piece = m_pieces[i];
        if (piece.length < 0)
            piece.length = piece.layout ? piece.layout->length() : 0;
    }
    update();
}

void ReplyTextCanvas::truncatePieces(qsizetype count) {
    // Without this return, resize() would grow the list with empty pieces.
    if (count >= m_pieces.size())
        return;
    m_pieces.resize(qMax<qsizetype>(0, count));
    if (qMax(m_anchor.piece, m_cursor.piece) >= m_pieces.size())
        m_anchor = m_cursor = Position{};
    update();
}

// Leaves length alone and schedules no repaint; index must be in range.
void ReplyTextCanvas::updatePiece(qsizetype index, const ReplyTextLayout* layout, qreal extent) {
    Piece& piece = m_pieces[index];
    piece.layout = layout;
    piece.extent = extent;
}

void ReplyTextCanvas::movePiece(qsizetype index, QPointF origin, const ReplyTextLayout* layout,
                                qreal extent) {
    Piece& piece = m_pieces[index];
    piece.origin = origin;
    piece.layout = layout;
    piece.extent = extent;
}

// An override must return as many characters as the piece's length: selectionRange() counts with
// length, while plainText() and selectedText() join these characters.
QString ReplyTextCanvas::pieceText(qsizetype index) const {
    const ReplyTextLayout* layout = m_pieces.at(index).layout;
    return layout ? layout->text() : QString();
}

qsizetype ReplyTextCanvas::previousSelectable(qsizetype piece) const {
    for (qsizetype i = piece - 1; i >= 0; --i) {
        if (m_pieces.at(i).selectable)
            return i;
    }
    return -1;
}

QString ReplyTextCanvas::joiner(qsizetype piece) const {
    const Piece& p = m_pieces.at(piece);
    // "ab" followed by a continuing "cd" reads "abcd", or "ab\ncd" when the cut fell after a line
    // feed; a separate text also starts on a new line.
    return p.continues && !p.afterLineFeed ? QString() : QStringLiteral("\n");
}

QString ReplyTextCanvas::plainText() const {
    QString text;
    bool first = true;
    for (qsizetype i = 0; i < m_pieces.size(); ++i) {
        if (!m_pieces.at(i).selectable)
            continue;
        if (!first)
            text += joiner(i);
        first = false;
        text += pieceText(i);
    }
    return text;
}

std::pair<ReplyTextCanvas::Position, ReplyTextCanvas::Position> ReplyTextCanvas::ordered() const {
    // Piece decides before offset, so {1, 50} comes before {2, 0}; a drag upwards is thereby
    // turned round.
    return m_anchor < m_cursor ? std::pair{m_anchor, m_cursor} : std::pair{m_cursor, m_anchor};
}

bool ReplyTextCanvas::hasSelection() const {
    // The index test must come first, since -1 is no valid index for at(). A plain click leaves
    // both ends equal and counts as no selection.
    return m_anchor.piece >= 0 && m_anchor != m_cursor && m_pieces.at(m_anchor.piece).selectable;
}

QString ReplyTextCanvas::selectedText() const {
    if (!hasSelection())
        return {};
    const auto [from, to] = ordered();
    QString text;
    for (qsizetype i = from.piece; i <= to.piece; ++i) {
        if (!m_pieces.at(i).selectable)
            continue;
        // From {1, 3} to {2, 2} over "hello" and a directly continuing "world" this gives "lo",
        // then "wo": "lowo".
        const QString characters = pieceText(i);
        const int start = i == from.piece ? from.offset : 0;
        const int end = i == to.piece ? to.offset : int(characters.size());
        if (i != from.piece)
            text += joiner(i);
        text += characters.mid(start, end - start);
    }
    return text;
}

std::optional<std::pair<int, int>> ReplyTextCanvas::selectionRange() const {
    if (!hasSelection())
        return std::nullopt;
    const auto [from, to] = ordered();
    // Runs along plainText() and counts joiners before a piece's own characters. With separate
    // texts "abc" and "defg" and characters 1 to 3 of the second selected, it reaches 3, then 4
    // with the line feed, and the result is {5, 7}.
    int offset = 0;
    int start = 0;
    bool first = true;
    for (qsizetype i = 0; i <= to.piece; ++i) {
        if (!m_pieces.at(i).selectable)
            continue;
        if (!first)
            offset += int(joiner(i).size());
        first = false;
        if (i == from.piece)
            start = offset + from.offset;
        if (i == to.piece)
            return std::pair{start, offset + to.offset};
        offset += m_pieces.at(i).length;
    }
    return std::nullopt;
}

void ReplyTextCanvas::clearSelection() {
    if (m_anchor.piece < 0)
        return;
    m_anchor = m_cursor = Position{};
    update();
}

void ReplyTextCanvas::select(qsizetype piece, int from, int to) {
    select(piece, from, piece, to);
}

void ReplyTextCanvas::select(qsizetype first, int from, qsizetype last, int to) {
    if (first < 0 || last < first || last >= m_pieces.size())
        return;
    // Walks back from last over the selectable pieces. The first one is not tested, as it may be
    // where the text begins: for pieces 3 to 5, only 5 and 4 must continue.
    for (qsizetype i = last; i > first; i = previousSelectable(i)) {
        if (!m_pieces.at(i).continues)
            return; // not one text
    }
    // Offsets out of range are clamped, so -5 becomes 0. A from beyond to is fine, because
    // ordered() sorts the ends.
    m_anchor = {first, qBound(0, from, m_pieces.at(first).length)};
    m_cursor = {last, qBound(0, to, m_pieces.at(last).length)};
    update();
}

bool ReplyTextCanvas::copy() {
    const QString text = selectedText();
    // An empty selection returns before the clipboard is touched, so its contents stay.
    return !text.isEmpty() && m_pasteBoard.setText(text);
}

void ReplyTextCanvas::paintUnder(QPainter&, const QRect&) {
}

void ReplyTextCanvas::paintEvent(QPaintEvent* event) {
    // Must come before any iterator into the pieces is taken: an override may replace or move
    // them.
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
    const auto [from, to] = hasSelection() ? ordered() : std::pair{Position{}, Position{}};
    // QRect::bottom() is the last pixel row: for rows 0 to 99 it is 99 while the edge lies at 100,
    // hence the 1.
    for (auto it = first; it != m_pieces.cend() && it->origin.y() <= exposed.bottom() + 1; ++it) {
        if (!it->layout)
            continue;
        const qsizetype index = it - m_pieces.cbegin();
        std::pair<int, int> selection{0, 0};
        // For a selection from {1, 4} to {3, 2}, piece 1 is highlighted from 4 to its end, piece 2
        // whole and piece 3 up to 2. Other pieces keep {0, 0}, which draws no highlight.
        if (index >= from.piece && index <= to.piece && from.piece >= 0 && it->selectable)
            selection = {index == from.piece ? from.offset : 0, index == to.piece ? to.offset : it->length};
        it->layout->draw(painter, it->origin, color, link, selection, highlight, highlighted, exposed);
    }
}

qsizetype ReplyTextCanvas::pieceAt(QPointF point) const {
    // With <=, a point exactly on the edge two pieces share belongs to the lower one.
    auto first = std::lower_bound(m_pieces.cbegin(), m_pieces.cend(), point.y(),
                                  [](const Piece& p, qreal y) { return p.bottom() <= y; });
    // The search goes on after a hit because cells to the right follow in the list: with cells at
    // x 0, 120 and 240, a point at 150 first finds the one at 0, then the one at 120.
    qsizetype found = -1;
    for (qsizetype i = first - m_pieces.cbegin(); i < m_pieces.size(); ++i) {
        const Piece& piece = m_pieces.at(i);
        if (point.y() < piece.origin.y())
            break;
        // Of pieces side by side, the one furthest right that starts left of the point.
        if (piece.selectable && piece.layout && point.y() < piece.bottom() && point.x() >= piece.origin.x() &&
            (found < 0 || piece.origin.x() > m_pieces.at(found).origin.x()))
            found = i;
    }
    return found;
}

qsizetype ReplyTextCanvas::partAt(qsizetype piece, QPointF point) const {
    // Back to the part where this text begins, so that a drag can also go above the piece it
    // started in.
    qsizetype first = piece;
    while (first >= 0 && m_pieces.at(first).continues)
        first = previousSelectable(first);
    if (first < 0)
        return piece;
    // The last part whose top is above point: its own cursorAt takes a point below it to its end.
    qsizetype part = first;
    // With part tops at 0, 100 and 200, a point at y 150 ends on the second part; a point above
    // them all stays on the first.
    for (qsizetype i = first + 1; i < m_pieces.size(); ++i) {
        const Piece& p = m_pieces.at(i);
        if (!p.selectable)
            continue;
        if (!p.continues || p.origin.y() > point.y())
            break;
        part = i;
    }
    return part;
}

QString ReplyTextCanvas::linkAt(QPointF point) const {
    const qsizetype index = pieceAt(point);
    if (index < 0)
        return {};
    const Piece& piece = m_pieces.at(index);
    return piece.layout ? piece.layout->linkAt(point - piece.origin) : QString();
}

void ReplyTextCanvas::mousePressEvent(QMouseEvent* event) {
    // Other buttons leave the selection as it is.
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    prepare();
    m_pressed = true;
    m_pressPoint = event->position();
    m_pressLink = linkAt(event->position());
    const qsizetype index = pieceAt(event->position());
    // Also resets when no text is hit: the anchor then stays at -1, and mouseMoveEvent() ignores
    // the drag.
    m_anchor = m_cursor = Position{};
    if (index >= 0) {
        const Piece& piece = m_pieces.at(index);
        // pieceAt() returns only pieces that have a layout, so the pointer needs no test here.
        m_anchor = m_cursor = Position{index, piece.layout->cursorAt(event->position() - piece.origin)};
    }
    update();
}

void ReplyTextCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) {
        setCursor(linkAt(event->position()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
        return;
    }
    if (m_anchor.piece < 0)
        return;
    prepare();
    const qsizetype index = partAt(m_anchor.piece, event->position());
    const Piece& piece = m_pieces.at(index);
    // A part not laid out now lies wholly above or below the pointer.
    const int offset = piece.layout ? piece.layout->cursorAt(event->position() - piece.origin)
                       : event->position().y() < piece.origin.y() ? 0
                                                                  : piece.length;
    const Position cursor{index, offset};
    // Many moves stay on the same character; only a change of position needs a repaint.
    if (cursor != m_cursor) {
        m_cursor = cursor;
        update();
    }
}

void ReplyTextCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_pressed)
        return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    // A shift of (2, 1) adds up to 3 and is still a click; (2, 2) gives 4 and is a drag, which
    // keeps its selection even within a link.
    const bool click = (event->position() - m_pressPoint).manhattanLength() < 4;
    if (click && !m_pressLink.isEmpty() && m_pressLink == linkAt(event->position())) {
        // Even a shift this small can have selected a character. It is dropped before the signal,
        // so that receivers see no selection.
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
    // Colours are looked up at each paint and not held in the layouts, so repainting is enough.
    if (event->type() == QEvent::PaletteChange)
        update();
}
