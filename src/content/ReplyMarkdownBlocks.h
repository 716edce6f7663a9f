#pragma once

#include "content/ReplyMarkdown.h"
#include "content/ReplyTextCanvas.h"
#include "platform/QueuedOnce.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QTimer;
class ReplyTextLayout;

// The blocks of an answer painted as one widget: each text block is a laid-out text placed by the answer's
// vertical rhythm (ReplyMarkdown::blockSpacing), list markers in their column, quotes with one bar along
// them. Code blocks and tables are child widgets that scroll sideways, made when they are first exposed.
// Laid out once per width; only what is exposed is painted. A long answer is laid out in parts: its blocks are
// taken up in short turns of the event loop, the exposed ones laid out before they are painted and the rest
// measured in further turns, with an estimated height until then; the blocks are placed a few times a second
// while that goes on, not at every turn. At another width only what is shown is laid out again: a text of one
// line that still fits keeps its height, the rest take an estimate until they are shown. The texts are read in
// place from the answer's blocks: a layout is made only for a text being measured or shown, so a view of many
// blocks makes nothing per block at once. A long text (a plain text file shown whole, a paragraph of hex) is
// cut in parts (ReplyTextParts) laid out apart, so no one layout grows with the text. Only the layouts of the
// texts shown last are kept, within kKeptCharacters: the rest keep their height and are laid out again when
// they are shown; a height change or a move that keeps the width lays nothing out.
//
// The child widget of the block at index N goes by object name while it is made: "blocks-code-N" (a
// ReplyCodeBlockView) or "blocks-table-N" (a scroll area around the table).
class ReplyMarkdownBlocks : public ReplyTextCanvas {
    Q_OBJECT
public:
    // blocks, when given, are shown in place of the document's (the halves of a collapsed answer). compact
    // narrows the minimum table column to 140 (160 otherwise).
    // The characters of the texts whose layouts are kept (those shown last); code blocks and tables are
    // counted by their characters too, and their widgets go with their layouts.
    static constexpr qsizetype kKeptCharacters = 48'000;

    ReplyMarkdownBlocks(const ReplyMarkdown& document, std::optional<QList<ReplyMarkdown::Block>> blocks,
                        bool compact, bool largeFont, PasteBoard* pasteBoard = nullptr,
                        QWidget* parent = nullptr);
    ~ReplyMarkdownBlocks() override;

    // The document's blocks are the first of a longer text (ReplyMarkdown::partial).
    bool partial() const { return m_partial; }
    // Shows document, the whole of the text whose first blocks this view shows: the blocks shown keep their
    // places, selection and scroll position as far as the whole's first blocks are the same; from the first
    // that differs on, the view shows the whole's. The rest is taken up between events.
    void continueWith(const ReplyMarkdown& document);
    bool largeFont() const { return m_large; }
    const ReplyBlockList& blocks() const { return m_blocks; }
    // The width the blocks are laid out for: 452 until the widget has a width of its own.
    qreal availableWidth() const;

    // Geometry as laid out for the current width, for the block at index: its row (after the gap above it and
    // a quote's padding), the origin of its text and of its marker (none without one), and its quote bar
    // (empty when none).
    QRectF blockRect(qsizetype index) const;
    QPointF textOrigin(qsizetype index) const;
    std::optional<QRectF> markerRect(qsizetype index) const;
    // The baselines of its text's first line and of its marker (none without one), in widget coordinates.
    qreal textBaseline(qsizetype index) const;
    std::optional<qreal> markerBaseline(qsizetype index) const;
    QRectF quoteBar(qsizetype index) const;
    // Makes the child widgets of the code blocks and tables that lie in area (widget coordinates).
    void realize(const QRect& area);

    // The parts the text of the block at index is cut in (1 for any other block).
    qsizetype partCount(qsizetype index) const;
    // Every block has been measured (laid out between events until then). After a width change only what is
    // shown is laid out again: the rest keep the height a text of one line still has, or an estimate.
    bool measured() const;
    // How many times a text has been laid out, since the view was made.
    quint64 layoutCount() const { return m_layoutCount; }
    // The characters of the texts (and code blocks and tables) whose layouts are kept now.
    qsizetype keptCharacters() const { return m_keptCharacters; }
    // Where the texts (parts of texts, code blocks, tables) whose layouts are kept now lie, top to bottom.
    QList<QRectF> keptAreas() const;

    // Every block's text, those not taken up yet included.
    QString plainText() const override;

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
    QString pieceText(qsizetype index) const override;

private:
    enum class Kind { Text, Code, Table, Empty };
    // One block, or one part of a block's text.
    struct Item {
        Kind kind = Kind::Text;
        qsizetype block = 0;
        bool continues = false; // a later part of its block's text: no gap, marker or quote padding above
        bool afterLineFeed = false;
        bool lastPart = true;
        bool hasMarker = false; // a list item's first text: its marker is a piece after its text
        qsizetype from = 0;     // the characters of its block's text it shows
        qsizetype to = 0;
        qsizetype piece = -1;      // its text's piece, as last placed
        qsizetype lineLength = -1; // the characters of its only line; -1 when it has several
        qreal top = 0;
        qreal height = 0;
        std::unique_ptr<ReplyTextLayout> text;   // while its layout is kept
        std::unique_ptr<ReplyTextLayout> marker; // with it
        QPointF textOrigin;
        QPointF markerOrigin;
        QRectF bar;
        QList<qreal> columnWidths; // tables
        QPointer<QWidget> child;
        bool exact = false;   // measured for the current width; height is an estimate until then
        bool oneLine = false; // its text took one line when measured
        qreal estimate = 0;   // of the text's (or the code's) height
        qreal textHeight = 0; // as measured
        qreal measuredWidth = -1;
        qreal naturalWidth = 0; // of its widest line, as measured
        QSizeF markerSize;      // as measured
        // The baselines of its text's first line and of its marker, from their tops, as measured: the marker
        // sits on the text's first line whatever fonts either takes (a line of Chinese sits lower).
        qreal textBaseline = 0;
        qreal markerBaseline = 0;
        quint64 shown = 0;  // the pass that last laid it out to be shown; 0 when its layout is not kept
        qsizetype cost = 0; // its characters, in the bound of what is kept
    };

    void build();
    // The characters of every block, and whether the view is laid out lazily.
    void count();
    // Makes the items of the blocks that have none yet, in order and placed below the others, through block
    // through (every block when -1), for up to budget milliseconds (no bound when -1); true when every block
    // has its items.
    bool appendItems(qint64 budget, qsizetype through = -1);
    void ensureItems(qsizetype block) const;
    // Drops the items of the blocks from block on.
    void truncateItems(qsizetype block);
    bool complete() const { return qsizetype(m_firstItem.size()) == m_blocks.size(); }
    // The layouts of the text item at index (made from its block's runs), not laid out yet.
    std::unique_ptr<ReplyTextLayout> makeText(const Item& item) const;
    std::unique_ptr<ReplyTextLayout> makeMarker(const Item& item) const;
    // Brings the item's pieces up to date with its layouts.
    void syncPieces(const Item& item);
    void relayout(qreal width) const;
    void layoutItems(qreal width);
    qsizetype measure(qsizetype index, qreal width, bool keep);
    void keep(qsizetype index);
    void release(qsizetype index);
    void trim();
    qsizetype lastItem(qsizetype block) const;
    // Places the items from index from on, below the one before it; what lies above stays.
    void place(qsizetype from = 0);
    void placeChanged();
    // A height changed at index: the items from there on are placed again before they are painted or asked
    // about.
    void moved(qsizetype index) { m_unplaced = qMin(m_unplaced, index); }
    bool closesQuote(qsizetype index) const;
    qreal bottomOf(qsizetype index) const;
    void layoutSlice();
    void layoutExposed(const QRect& area);
    void layoutThrough(qsizetype index) const;
    qreal placeText(qsizetype index, qreal y);
    qreal textIndent(qsizetype block) const;
    qreal estimate(qsizetype index, qreal width) const;
    // The height at width from the estimates alone, for a long text asked about a width it is not laid out for.
    int estimatedHeight(int width) const;
    void placeChild(Item& item, qsizetype index);
    QWidget* makeChild(qsizetype index);
    // The laid out height a width takes when it is within a scroll bar's breadth of the width laid out.
    bool nearLaidOutWidth(int width) const;
    qreal unit() const { return m_large ? 15 : 14; }
    // Laid out lazily: a long text, or the first blocks of one.
    bool isLong() const { return m_long; }

    ReplyBlockList m_blocks;
    bool m_compact;
    bool m_large;
    bool m_partial;
    std::vector<Item> m_items;
    std::vector<qsizetype> m_firstItem;  // of each block
    std::vector<qsizetype> m_kept;       // the items whose layouts (or widgets) are kept
    std::vector<qsizetype> m_pieceItems; // the item of each piece
    qsizetype m_unplaced = 0;            // the items from it on wait to be placed
    QElapsedTimer m_clock;
    qint64 m_placedAt = 0; // m_clock's time when it last placed every item
    qsizetype m_keptCharacters = 0;
    quint64 m_pass = 0;
    quint64 m_layoutCount = 0;
    qsizetype m_characters = 0; // of every text of the view
    bool m_long = false;
    qreal m_laidOutWidth = -1;
    qreal m_height = 0;
    // Widgets are not made while painting: the next turn of the event loop makes them, for the area exposed
    // when it was asked for.
    QRect m_exposed;
    QueuedOnce m_realize{this, [this] { realize(m_exposed); }};
    qsizetype m_pending = 0; // the items before it are measured for the current width
    QTimer* m_more;
    mutable QHash<int, int> m_estimatedHeights; // by width
};
