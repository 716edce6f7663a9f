#pragma once

#include "content/ReplyTextAccessible.h"
#include "ui/MarluneAppearance.h"

#include <QList>
#include <QPointF>
#include <QWidget>

#include <optional>
#include <utility>

class PasteBoard;
class ReplyTextLayout;

// A widget that paints laid-out answer texts itself: only the exposed ones are drawn, a mouse drag selects
// within one text (across the parts of a text cut in parts), Ctrl+C copies the selection as plain text, and a
// click on a link reports its target. Subclasses place the texts (setPieces) and draw what lies around them.
class ReplyTextCanvas : public QWidget, public ReplyTextAccessible::Source {
    Q_OBJECT
    Q_INTERFACES(ReplyTextAccessible::Source)
public:
    // pasteBoard null: PasteBoard::shared().
    explicit ReplyTextCanvas(PasteBoard* pasteBoard = nullptr, QWidget* parent = nullptr);

    // The characters of every text in order, one per line break pair; what assistive technology reads.
    QString plainText() const override;
    QString selectedText() const;
    // The selection as offsets into plainText(), when there is one.
    std::optional<std::pair<int, int>> selectionRange() const override;
    void clearSelection() override;
    // Selects characters [from, to) of the text at index.
    void select(qsizetype piece, int from, int to);
    // Selects from character from of piece first to character to of piece last, two parts of one text.
    void select(qsizetype first, int from, qsizetype last, int to);
    // Puts the selection on the clipboard; false when nothing is selected or the clipboard refused.
    bool copy();

    // The link target under point (widget coordinates), empty when none.
    QString linkAt(QPointF point) const;

    // The answer's text colour: sRGB (26, 28, 31) in light appearance, white in dark.
    static QColor textColor(ColorScheme scheme);
    QColor textColor() const { return textColor(colorSchemeOf(this)); }
    PasteBoard& pasteBoard() const { return m_pasteBoard; }

signals:
    void linkActivated(const QString& target);

protected:
    struct Piece {
        // Null while the piece is not laid out (a subclass that makes layouts on demand): it is then neither
        // painted nor hit, and its characters come from pieceText().
        const ReplyTextLayout* layout = nullptr;
        QPointF origin;
        bool selectable = true;
        // The piece goes on with the text of the selectable piece before it (a text cut in parts): a selection
        // runs across them, and their characters join with a line feed when afterLineFeed, directly otherwise.
        bool continues = false;
        bool afterLineFeed = false;
        // How far down from origin the piece reaches for painting and hits; its text's height when negative.
        // The cells of a table row all reach the row's bottom, so that pieces stay ordered by their bottoms too.
        qreal extent = -1;
        // Its characters; its layout's length when negative.
        int length = -1;
        qreal bottom() const;
    };
    // In order from top to bottom (a piece's top is never above the previous one's); pieces side by side (a
    // table row's cells) share their top and run from left to right.
    void setPieces(QList<Piece> pieces);
    // Adds pieces below the last (the selection stays), or drops those from index on (a selection that reaches
    // them goes).
    void appendPieces(const QList<Piece>& pieces);
    // Room for this many pieces in all, so that appending does not move them.
    void reservePieces(qsizetype count) { m_pieces.reserve(count); }
    void truncatePieces(qsizetype count);
    const QList<Piece>& pieces() const { return m_pieces; }
    // Gives the piece at index another layout (null: none) and extent, the rest as it was.
    void updatePiece(qsizetype index, const ReplyTextLayout* layout, qreal extent);
    // The same with another origin, keeping the order of the pieces; update() repaints.
    void movePiece(qsizetype index, QPointF origin, const ReplyTextLayout* layout, qreal extent);
    // The characters of the piece at index (line feeds as line feeds); its layout's text unless overridden.
    virtual QString pieceText(qsizetype index) const;
    // Brings the pieces up to date with the widget's width before they are painted or hit.
    virtual void prepare() {}
    // Draws what lies under the texts in the exposed rectangle.
    virtual void paintUnder(QPainter& painter, const QRect& exposed);

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A character of a piece; ordered by piece, then by character.
    struct Position {
        qsizetype piece = -1;
        int offset = 0;
        auto operator<=>(const Position&) const = default;
    };
    qsizetype pieceAt(QPointF point) const;
    // The piece of the text that piece belongs to nearest to point, for a drag that started in piece.
    qsizetype partAt(qsizetype piece, QPointF point) const;
    qsizetype previousSelectable(qsizetype piece) const;
    // What goes between piece's characters and the selectable piece's before it in plainText().
    QString joiner(qsizetype piece) const;
    std::pair<Position, Position> ordered() const;
    bool hasSelection() const;

    PasteBoard& m_pasteBoard;
    QList<Piece> m_pieces;
    Position m_anchor;
    Position m_cursor;
    bool m_pressed = false;
    QPointF m_pressPoint;
    QString m_pressLink;
};
