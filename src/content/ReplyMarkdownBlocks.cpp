#include "content/ReplyMarkdownBlocks.h"

#include "content/ReplyCodeBlockView.h"
#include "content/ReplyMarkdownText.h"
#include "content/ReplyTableGrid.h"
#include "content/ReplyTextLayout.h"

#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QtMath>

#include <algorithm>

namespace {

constexpr qreal kInitialWidth = 452;
// Laid out when the width is set; the rest in slices of kSliceMilliseconds between events.
constexpr qsizetype kEagerCharacters = 24'000;
constexpr qint64 kSliceMilliseconds = 12;

bool isEmptyText(const ReplyMarkdown::Block& block) {
    return !block.code && block.cells.isEmpty() && plainText(block.text).isEmpty();
}

qreal tablePadding(bool large) {
    return large ? 3.75 : 3.5;
}

} // namespace

ReplyMarkdownBlocks::ReplyMarkdownBlocks(const ReplyMarkdown& document,
                                         std::optional<QList<ReplyMarkdown::Block>> blocks, bool compact,
                                         bool largeFont, PasteBoard* pasteBoard, QWidget* parent)
    : ReplyTextCanvas(pasteBoard, parent), m_blocks(blocks ? *blocks : document.blocks), m_compact(compact),
      m_large(largeFont) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_more = new QTimer(this);
    m_more->setSingleShot(true);
    m_more->setInterval(0);
    connect(m_more, &QTimer::timeout, this, &ReplyMarkdownBlocks::layoutSlice);
    build();
}

ReplyMarkdownBlocks::~ReplyMarkdownBlocks() = default;

void ReplyMarkdownBlocks::setLargeFont(bool large) {
    if (large == m_large)
        return;
    m_large = large;
    build();
    updateGeometry();
}

qreal ReplyMarkdownBlocks::availableWidth() const {
    return width() > 0 ? width() : kInitialWidth;
}

void ReplyMarkdownBlocks::build() {
    for (Item& item : m_items)
        delete item.child.data();
    m_items.clear();
    m_items.resize(std::size_t(m_blocks.size()));
    const MarluneTypography typography{m_large};
    for (qsizetype i = 0; i < m_blocks.size(); ++i) {
        const ReplyMarkdown::Block& block = m_blocks.at(i);
        Item& item = m_items[std::size_t(i)];
        if (!block.cells.isEmpty()) {
            item.kind = Kind::Table;
        } else if (block.code) {
            item.kind = Kind::Code;
        } else if (isEmptyText(block)) {
            item.kind = Kind::Empty;
        } else {
            item.text =
                std::make_unique<ReplyTextLayout>(block.text, ReplyTextFormat{typography, block.heading});
            if (block.depth >= 1 && block.startsListItem) {
                const ReplyTextFormat format{typography, 0, false, false, QFont::DemiBold};
                item.marker = std::make_unique<ReplyTextLayout>(ReplyText{ReplyRun::plain(block.marker)},
                                                                format, false);
            }
        }
    }
    m_laidOutWidth = -1;
    relayout(availableWidth());
}

void ReplyMarkdownBlocks::relayout(qreal width) const {
    if (width == m_laidOutWidth)
        return;
    const_cast<ReplyMarkdownBlocks*>(this)->layoutItems(width);
}

// Lays out the blocks up to kEagerCharacters at once (every block of an ordinary answer) and places the rest
// by their estimated heights; the event loop lays those out in slices.
void ReplyMarkdownBlocks::layoutItems(qreal width) {
    m_laidOutWidth = width;
    for (qsizetype i = 0; i < qsizetype(m_items.size()); ++i) {
        Item& item = m_items[std::size_t(i)];
        item.exact = false;
        if (item.text)
            item.text->clear();
        item.estimate = estimate(i, width);
    }
    m_pending = 0;
    qsizetype characters = 0;
    while (m_pending < qsizetype(m_items.size()) && characters < kEagerCharacters)
        characters += measure(m_pending++, width);
    place();
    if (m_pending < qsizetype(m_items.size()) && isVisible())
        m_more->start();
}

// Lays out the block at index for width; returns its cost in characters.
qsizetype ReplyMarkdownBlocks::measure(qsizetype index, qreal width) {
    Item& item = m_items[std::size_t(index)];
    if (item.exact)
        return 0;
    item.exact = true;
    const ReplyMarkdown::Block& block = m_blocks.at(index);
    switch (item.kind) {
    case Kind::Table: {
        const int barExtent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        item.columnWidth = ReplyTableGrid::columnWidth(block, width, m_compact, m_large);
        const QSizeF grid = ReplyTableGrid::measure(block, MarluneTypography{m_large}, item.columnWidth);
        const qreal bar = grid.width() > width ? barExtent : 0;
        item.height = qCeil(grid.height()) + bar + 2 * tablePadding(m_large);
        qsizetype cells = 0;
        for (const auto& row : block.cells)
            cells += row.size();
        return cells * 16;
    }
    case Kind::Code: {
        const int barExtent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        item.height =
            qCeil(ReplyCodeBlockView::measure(block.text, MarluneTypography{m_large}, width, barExtent));
        return qsizetype(::plainText(block.text).size());
    }
    case Kind::Text:
        if (item.marker)
            item.marker->layout(0);
        item.text->layout(qMax<qreal>(1, width - textIndent(index)));
        return item.text->length();
    case Kind::Empty:
        break;
    }
    return 0;
}

// A text's or a code block's height from its characters and line feeds, for blocks not laid out yet.
qreal ReplyMarkdownBlocks::estimate(qsizetype index, qreal width) const {
    const Item& item = m_items.at(std::size_t(index));
    const ReplyMarkdown::Block& block = m_blocks.at(index);
    if (item.kind == Kind::Empty)
        return 0;
    if (item.kind == Kind::Table)
        return (block.cells.size() + 1) * 1.625 * unit() + 2 * tablePadding(m_large);
    const ReplyTextFormat format{MarluneTypography{m_large}, block.heading, item.kind == Kind::Code};
    const qreal perLine = qMax<qreal>(1, (width - textIndent(index)) / (0.55 * format.size()));
    const QString characters = ::plainText(block.text);
    qreal lines = 0;
    for (const QStringView line : QStringView(characters).split(u'\n'))
        lines += item.kind == Kind::Code ? 1 : qMax<qreal>(1, qCeil(line.size() / perLine));
    return lines * format.lineHeight() + (item.kind == Kind::Code ? 3 * unit() : 0);
}

// Places every block from the top by its height (laid out or estimated) and hands the texts to the canvas.
void ReplyMarkdownBlocks::place() {
    const int before = qCeil(m_height);
    qreal y = 0;
    QList<Piece> pieces;
    pieces.reserve(qsizetype(m_items.size()) + 1);
    for (qsizetype i = 0; i < qsizetype(m_items.size()); ++i) {
        Item& item = m_items[std::size_t(i)];
        if (item.kind == Kind::Empty) {
            item.top = y;
            item.height = 0;
            continue;
        }
        y += ReplyMarkdown::blockSpacing(i, m_blocks, m_large);
        if (item.kind == Kind::Text) {
            y = placeText(i, y);
            pieces.append(Piece{item.text.get(), item.textOrigin, true});
            if (item.marker)
                pieces.append(Piece{item.marker.get(), item.markerOrigin, false});
        } else {
            item.top = y;
            if (!item.exact)
                item.height = item.estimate;
            y += item.height;
        }
        if (item.child)
            placeChild(item, i);
    }
    m_height = y;
    setPieces(pieces);
    if (qCeil(m_height) != before)
        updateGeometry();
}

void ReplyMarkdownBlocks::layoutSlice() {
    if (!isVisible())
        return; // taken up again when shown
    QElapsedTimer clock;
    clock.start();
    const qsizetype count = qsizetype(m_items.size());
    while (m_pending < count && clock.elapsed() < kSliceMilliseconds)
        measure(m_pending++, m_laidOutWidth);
    place();
    if (m_pending < count)
        m_more->start();
}

// Lays out the blocks in area before they are painted; laying them out moves what follows them.
void ReplyMarkdownBlocks::layoutExposed(const QRect& area) {
    relayout(availableWidth());
    for (int round = 0; round < 8; ++round) {
        bool changed = false;
        auto it = std::lower_bound(m_items.cbegin(), m_items.cend(), qreal(area.top()),
                                   [](const Item& item, qreal top) { return item.top + item.height < top; });
        for (; it != m_items.cend() && it->top <= area.bottom() + 1; ++it) {
            if (!it->exact && it->kind != Kind::Empty) {
                measure(it - m_items.cbegin(), m_laidOutWidth);
                changed = true;
            }
        }
        if (!changed)
            return;
        place();
    }
}

// Geometry asked for by index is exact: the blocks up to it are laid out first.
void ReplyMarkdownBlocks::layoutThrough(qsizetype index) const {
    relayout(availableWidth());
    auto* self = const_cast<ReplyMarkdownBlocks*>(this);
    bool changed = false;
    for (qsizetype i = 0; i <= index && i < qsizetype(m_items.size()); ++i)
        changed = self->measure(i, m_laidOutWidth) > 0 || changed;
    if (changed)
        self->place();
}

qreal ReplyMarkdownBlocks::textIndent(qsizetype index) const {
    const ReplyMarkdown::Block& block = m_blocks.at(index);
    const qreal b = unit();
    const qreal leading = qMax(block.depth - 1, 0) * 2 * b + (block.quote ? 1.5 * b : 0);
    return block.depth >= 1 ? leading + 1.625 * b + 0.375 * b : leading;
}

// Places the text block at index from y; returns the bottom of the block with its quote padding.
qreal ReplyMarkdownBlocks::placeText(qsizetype index, qreal y) {
    const ReplyMarkdown::Block& block = m_blocks.at(index);
    Item& item = m_items[std::size_t(index)];
    const qreal b = unit();
    const bool opensQuote =
        block.quote && (index == 0 || m_blocks.at(index - 1).containerID != block.containerID);
    const bool closesQuote = block.quote && (index + 1 == m_blocks.size() ||
                                             m_blocks.at(index + 1).containerID != block.containerID);
    const qreal leading = qMax(block.depth - 1, 0) * 2 * b + (block.quote ? 1.5 * b : 0);
    const qreal column = 1.625 * b;
    qreal rowHeight = 0;
    y += opensQuote ? 0.5 * b : 0;
    if (block.depth >= 1) {
        rowHeight = column;
        if (item.marker && item.exact) {
            const qreal markerWidth = item.marker->naturalWidth();
            const qreal offset =
                block.marker == QStringLiteral("•") ? (column - markerWidth) / 2 : column - markerWidth;
            item.markerOrigin = QPointF(leading + offset, y);
            rowHeight = item.marker->height();
        } else if (item.marker) {
            item.markerOrigin = QPointF(leading, y);
        }
    }
    item.textOrigin = QPointF(textIndent(index), y);
    rowHeight = qMax(rowHeight, item.exact ? item.text->height() : item.estimate);
    item.top = y;
    item.height = rowHeight;
    item.bar = block.quote ? QRectF(0, y, 0.25 * b, rowHeight) : QRectF();
    return y + rowHeight + (closesQuote ? 0.5 * b : 0);
}

void ReplyMarkdownBlocks::placeChild(Item& item, qsizetype index) {
    const int w = qCeil(m_laidOutWidth);
    if (item.kind == Kind::Code) {
        item.child->setGeometry(0, qRound(item.top), w, qRound(item.height));
        return;
    }
    auto* scroll = static_cast<QScrollArea*>(item.child.data());
    auto* grid = static_cast<ReplyTableGrid*>(scroll->widget());
    if (!grid || grid->cellWidth() != item.columnWidth) {
        grid = new ReplyTableGrid(m_blocks.at(index), MarluneTypography{m_large}, item.columnWidth,
                                  &pasteBoard());
        connect(grid, &ReplyTextCanvas::linkActivated, this, &ReplyTextCanvas::linkActivated);
        scroll->setWidget(grid);
    }
    const qreal padding = tablePadding(m_large);
    scroll->setGeometry(0, qRound(item.top + padding), w, qRound(item.height - 2 * padding));
}

QWidget* ReplyMarkdownBlocks::makeChild(qsizetype index) {
    Item& item = m_items[std::size_t(index)];
    if (item.kind == Kind::Code) {
        auto* code =
            new ReplyCodeBlockView(m_blocks.at(index).text, MarluneTypography{m_large}, &pasteBoard(), this);
        connect(code->codeText(), &ReplyTextCanvas::linkActivated, this, &ReplyTextCanvas::linkActivated);
        item.child = code;
    } else {
        auto* scroll = new QScrollArea(this);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll->setWidgetResizable(false);
        scroll->setAutoFillBackground(false);
        scroll->viewport()->setAutoFillBackground(false);
        item.child = scroll;
    }
    placeChild(item, index);
    item.child->show();
    return item.child;
}

void ReplyMarkdownBlocks::realize(const QRect& area) {
    layoutExposed(area);
    for (qsizetype i = 0; i < qsizetype(m_items.size()); ++i) {
        Item& item = m_items[std::size_t(i)];
        if (item.top > area.bottom() + 1)
            break;
        if ((item.kind == Kind::Code || item.kind == Kind::Table) && !item.child &&
            item.top + item.height >= area.top())
            makeChild(i);
    }
}

QRectF ReplyMarkdownBlocks::blockRect(qsizetype index) const {
    layoutThrough(index);
    const Item& item = m_items.at(std::size_t(index));
    return QRectF(0, item.top, availableWidth(), item.height);
}

QPointF ReplyMarkdownBlocks::textOrigin(qsizetype index) const {
    layoutThrough(index);
    return m_items.at(std::size_t(index)).textOrigin;
}

std::optional<QRectF> ReplyMarkdownBlocks::markerRect(qsizetype index) const {
    layoutThrough(index);
    const Item& item = m_items.at(std::size_t(index));
    if (!item.marker)
        return std::nullopt;
    return QRectF(item.markerOrigin, QSizeF(item.marker->naturalWidth(), item.marker->height()));
}

QRectF ReplyMarkdownBlocks::quoteBar(qsizetype index) const {
    layoutThrough(index);
    return m_items.at(std::size_t(index)).bar;
}

QWidget* ReplyMarkdownBlocks::child(qsizetype index) const {
    return m_items.at(std::size_t(index)).child;
}

int ReplyMarkdownBlocks::heightForWidth(int width) const {
    relayout(width);
    return qCeil(m_height);
}

QSize ReplyMarkdownBlocks::sizeHint() const {
    const qreal w = availableWidth();
    relayout(w);
    return QSize(qCeil(w), qCeil(m_height));
}

QSize ReplyMarkdownBlocks::minimumSizeHint() const {
    return QSize(0, 0);
}

void ReplyMarkdownBlocks::prepare() {
    relayout(availableWidth());
}

void ReplyMarkdownBlocks::paintUnder(QPainter& painter, const QRect& exposed) {
    QColor color = textColor();
    color.setAlphaF(colorSchemeOf(this) == ColorScheme::Dark ? 0.2f : 0.15f);
    const qreal radius = 0.125 * unit();
    // The bars of a quote's blocks touch: they are drawn as one, so no seam shows between them.
    QRectF bar;
    const auto flush = [&] {
        if (bar.isEmpty())
            return;
        QPainterPath shape;
        shape.addRoundedRect(bar, radius, radius);
        painter.fillPath(shape, color);
        bar = QRectF();
    };
    auto first = std::lower_bound(m_items.cbegin(), m_items.cend(), qreal(exposed.top()),
                                  [](const Item& item, qreal top) { return item.top + item.height < top; });
    // A quote may begin above the exposed area: start from its first block.
    while (first != m_items.cbegin() && !first->bar.isEmpty() && !std::prev(first)->bar.isEmpty() &&
           std::prev(first)->bar.bottom() == first->bar.top())
        --first;
    for (auto it = first; it != m_items.cend() && it->top <= exposed.bottom() + 1; ++it) {
        if (it->kind == Kind::Empty)
            continue;
        if (it->bar.isEmpty() || (!bar.isEmpty() && bar.bottom() != it->bar.top()))
            flush();
        if (!it->bar.isEmpty())
            bar = bar.isEmpty() ? it->bar : bar.united(it->bar);
    }
    flush();
}

void ReplyMarkdownBlocks::paintEvent(QPaintEvent* event) {
    layoutExposed(event->rect());
    ReplyTextCanvas::paintEvent(event);
    if (m_realizeQueued)
        return;
    const QRect exposed = event->rect();
    auto first = std::lower_bound(m_items.cbegin(), m_items.cend(), qreal(exposed.top()),
                                  [](const Item& item, qreal top) { return item.top + item.height < top; });
    for (auto it = first; it != m_items.cend() && it->top <= exposed.bottom() + 1; ++it) {
        if ((it->kind == Kind::Code || it->kind == Kind::Table) && !it->child) {
            // Widgets are not made while painting: the next turn of the event loop makes them.
            m_realizeQueued = true;
            QTimer::singleShot(0, this, [this, exposed] {
                m_realizeQueued = false;
                realize(exposed);
            });
            return;
        }
    }
}

void ReplyMarkdownBlocks::resizeEvent(QResizeEvent* event) {
    ReplyTextCanvas::resizeEvent(event);
    relayout(event->size().width());
    update();
}

void ReplyMarkdownBlocks::showEvent(QShowEvent* event) {
    ReplyTextCanvas::showEvent(event);
    if (m_pending < qsizetype(m_items.size()))
        m_more->start();
}
