#pragma once

#include "content/ReplyMarkdown.h"
#include "content/ReplyTextCanvas.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QTimer;
class ReplyTextLayout;

// The blocks of an answer painted as one widget: each text block is a laid-out text placed by the answer's
// vertical rhythm (ReplyMarkdown::blockSpacing), list markers in their column, quotes with one bar along
// them. Code blocks and tables are child widgets that scroll sideways, made when they are first exposed.
// Laid out once per width; only what is exposed is painted. A long answer is laid out in parts: the blocks
// up to a bound at once, the exposed ones before they are painted, and the rest in short turns of the event
// loop, with an estimated height until then.
class ReplyMarkdownBlocks : public ReplyTextCanvas {
    Q_OBJECT
public:
    // blocks, when given, are shown in place of the document's (the halves of a collapsed answer). compact
    // narrows the minimum table column to 140 (160 otherwise).
    ReplyMarkdownBlocks(const ReplyMarkdown& document, std::optional<QList<ReplyMarkdown::Block>> blocks,
                        bool compact, bool largeFont, PasteBoard* pasteBoard = nullptr,
                        QWidget* parent = nullptr);
    ~ReplyMarkdownBlocks() override;

    void setLargeFont(bool large);
    bool largeFont() const { return m_large; }
    const QList<ReplyMarkdown::Block>& blocks() const { return m_blocks; }
    // The width the blocks are laid out for: 452 until the widget has a width of its own.
    qreal availableWidth() const;

    // Geometry as laid out for the current width, for the block at index: its row (after the gap above it and
    // a quote's padding), the origin of its text and of its marker (none without one), its quote bar (empty
    // when none), and its child widget once made (code blocks and tables).
    QRectF blockRect(qsizetype index) const;
    QPointF textOrigin(qsizetype index) const;
    std::optional<QRectF> markerRect(qsizetype index) const;
    QRectF quoteBar(qsizetype index) const;
    QWidget* child(qsizetype index) const;
    // Makes the child widgets of the code blocks and tables that lie in area (widget coordinates).
    void realize(const QRect& area);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void prepare() override;
    void paintUnder(QPainter& painter, const QRect& exposed) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    enum class Kind { Text, Code, Table, Empty };
    struct Item {
        Kind kind = Kind::Text;
        qreal top = 0;
        qreal height = 0;
        std::unique_ptr<ReplyTextLayout> text;
        std::unique_ptr<ReplyTextLayout> marker;
        QPointF textOrigin;
        QPointF markerOrigin;
        QRectF bar;
        qreal columnWidth = 0; // tables
        QPointer<QWidget> child;
        bool exact = false; // laid out for the current width; height is an estimate until then
        qreal estimate = 0; // of the text's (or the code's) height
    };

    void build();
    void relayout(qreal width) const;
    void layoutItems(qreal width);
    qsizetype measure(qsizetype index, qreal width);
    void place();
    void layoutSlice();
    void layoutExposed(const QRect& area);
    void layoutThrough(qsizetype index) const;
    qreal placeText(qsizetype index, qreal y);
    qreal textIndent(qsizetype index) const;
    qreal estimate(qsizetype index, qreal width) const;
    void placeChild(Item& item, qsizetype index);
    QWidget* makeChild(qsizetype index);
    qreal unit() const { return m_large ? 15 : 14; }

    QList<ReplyMarkdown::Block> m_blocks;
    bool m_compact;
    bool m_large;
    std::vector<Item> m_items;
    qreal m_laidOutWidth = -1;
    qreal m_height = 0;
    bool m_realizeQueued = false;
    qsizetype m_pending = 0; // the blocks before it are laid out for the current width
    QTimer* m_more;
};
