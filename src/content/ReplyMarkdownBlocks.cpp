#include "content/ReplyMarkdownBlocks.h"

#include "content/ReplyCodeBlockView.h"
#include "content/ReplyMarkdownText.h"
#include "content/ReplyTableGrid.h"
#include "content/ReplyTextLayout.h"
#include "content/ReplyTextParts.h"
#include "platform/HeapRelease.h"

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
#include <limits>

namespace {

constexpr qreal kInitialWidth = 452;
// Laid out when the width is set; the rest in slices of kSliceMilliseconds between events. A view of more
// blocks than kEagerBlocks is laid out lazily whatever its characters: each block costs a layout of its own.
constexpr qsizetype kEagerCharacters = 24'000;
constexpr qsizetype kEagerBlocks = 500;
constexpr qint64 kSliceMilliseconds = 12;
// While a long text is taken up and measured between events, its items are placed this often (placing costs a
// turn through every item; a paint places first what it shows).
constexpr qint64 kPlaceMilliseconds = 250;
constexpr qsizetype kNone = std::numeric_limits<qsizetype>::max();
// A view of more characters or blocks than these gives the heap back when it goes (its parse, of many small
// pieces, is as large).
constexpr qsizetype kLargeCharacters = 256 * 1024;
constexpr qsizetype kLargeBlocks = 8192;

qreal tablePadding(bool large) {
    return large ? 3.75 : 3.5;
}

// Calls line(length) for each line of characters [from, to) of the block's text, lines ending at line feeds.
template <typename Line>
void forEachLine(const ReplyBlockList& blocks, qsizetype index, qsizetype from, qsizetype to, Line&& line) {
    qsizetype offset = 0;
    qsizetype length = 0;
    blocks.forEachRun(index, [&](const ReplyBlockList::RunView& run) {
        const qsizetype end = offset + run.text.size();
        if (end > from && offset < to) {
            const qsizetype a = qMax(from, offset) - offset;
            const QStringView text = run.text.sliced(a, qMin(to, end) - offset - a);
            for (qsizetype at = 0;;) {
                const qsizetype feed = text.indexOf(u'\n', at);
                if (feed < 0) {
                    length += text.size() - at;
                    break;
                }
                line(length + feed - at);
                length = 0;
                at = feed + 1;
            }
        }
        offset = end;
    });
    line(length);
}

// The length of characters [from, to) of the block's text when they hold no line feed; -1 otherwise.
qsizetype lineLength(const ReplyBlockList& blocks, qsizetype index, qsizetype from, qsizetype to) {
    int lines = 0;
    qsizetype length = 0;
    forEachLine(blocks, index, from, to, [&](qsizetype line) {
        ++lines;
        length = line;
    });
    return lines == 1 ? length : -1;
}

} // namespace

ReplyMarkdownBlocks::ReplyMarkdownBlocks(const ReplyMarkdown& document,
                                         std::optional<QList<ReplyMarkdown::Block>> blocks, bool compact,
                                         bool largeFont, PasteBoard* pasteBoard, QWidget* parent)
    : ReplyTextCanvas(pasteBoard, parent), m_blocks(blocks ? ReplyBlockList(*blocks) : document.blocks),
      m_compact(compact), m_large(largeFont), m_partial(!blocks && document.partial) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_more = new QTimer(this);
    m_more->setSingleShot(true);
    m_more->setInterval(0);
    connect(m_more, &QTimer::timeout, this, &ReplyMarkdownBlocks::layoutSlice);
    m_clock.start();
    build();
}

ReplyMarkdownBlocks::~ReplyMarkdownBlocks() {
    // What a large view held is freed with it, in many small pieces the heap would otherwise keep.
    if (m_characters > kLargeCharacters || m_blocks.size() > kLargeBlocks)
        HeapRelease::soon();
}

void ReplyMarkdownBlocks::continueWith(const ReplyMarkdown& document) {
    // The blocks shown are the whole's first ones as a rule: their items (and the layouts they keep) stay, and the
    // rest follow, taken up and measured between events as a long text is. Where the whole goes on differently
    // (its first blocks are not those shown), the view goes on from the first that differs.
    const qsizetype same = m_blocks.sharedBlocks(document.blocks, qsizetype(m_firstItem.size()));
    m_blocks = document.blocks;
    m_partial = document.partial;
    truncateItems(same);
    count();
    placeChanged();
    if (isVisible())
        m_more->start();
    updateGeometry();
}

qreal ReplyMarkdownBlocks::availableWidth() const {
    return width() > 0 ? width() : kInitialWidth;
}

void ReplyMarkdownBlocks::build() {
    for (Item& item : m_items)
        delete item.child.data();
    m_items.clear();
    m_firstItem.clear();
    m_kept.clear();
    m_pieceItems.clear();
    setPieces({});
    m_keptCharacters = 0;
    m_pending = 0;
    m_unplaced = 0;
    m_laidOutWidth = -1;
    count();
    // A short answer is made whole at once; a long one takes its blocks up between events.
    appendItems(isLong() ? kSliceMilliseconds : -1);
    relayout(availableWidth());
}

void ReplyMarkdownBlocks::count() {
    m_characters = 0;
    for (qsizetype i = 0; i < m_blocks.size(); ++i) {
        const ReplyBlockList::Shape& block = m_blocks.shape(i);
        m_characters += block.table() ? block.cells * 16 : block.characters;
    }
    m_long = m_partial || m_characters > kEagerCharacters || m_blocks.size() > kEagerBlocks;
}

bool ReplyMarkdownBlocks::appendItems(qint64 budget, qsizetype through) {
    QElapsedTimer clock;
    clock.start();
    const qsizetype firstNew = qsizetype(m_items.size());
    const qsizetype last = through < 0 ? m_blocks.size() - 1 : qMin(through, m_blocks.size() - 1);
    QList<Piece> added;
    m_estimatedHeights.clear();
    // An item a block at least, and a text and a marker of each: the lists are not moved as they grow.
    m_items.reserve(std::size_t(m_blocks.size()));
    m_firstItem.reserve(std::size_t(m_blocks.size()));
    const qsizetype room = pieces().size() + 2 * (m_blocks.size() - qsizetype(m_firstItem.size()));
    if (pieces().capacity() < room)
        reservePieces(room);
    qsizetype i = qsizetype(m_firstItem.size());
    const qsizetype start = i;
    // Half the budget makes items; placing them takes about as long again.
    for (; i <= last; ++i) {
        if (budget >= 0 && i > start && (i - start) % 64 == 0 && 2 * clock.elapsed() >= budget)
            break;
        const ReplyBlockList::Shape& block = m_blocks.shape(i);
        m_firstItem.push_back(qsizetype(m_items.size()));
        Item item;
        item.block = i;
        if (block.table()) {
            item.kind = Kind::Table;
            item.cost = block.cells * 16;
        } else if (block.code) {
            item.kind = Kind::Code;
            item.lineLength = lineLength(m_blocks, i, 0, block.characters);
            // A long code block lays out only the parts it paints (ReplyCodeText).
            item.cost = qMin(block.characters, 2 * ReplyTextParts::kLimit);
        } else if (block.characters == 0) {
            item.kind = Kind::Empty;
        }
        if (item.kind != Kind::Text) {
            m_items.push_back(std::move(item));
            if (m_laidOutWidth > 0)
                m_items.back().estimate = estimate(qsizetype(m_items.size()) - 1, m_laidOutWidth);
            continue;
        }
        const QList<ReplyTextParts::Bounds> parts =
            block.characters > ReplyTextParts::kLimit
                ? ReplyTextParts::bounds(m_blocks.plainText(i))
                : QList<ReplyTextParts::Bounds>{ReplyTextParts::Bounds{0, block.characters, false}};
        for (qsizetype p = 0; p < parts.size(); ++p) {
            Item part;
            part.block = i;
            part.continues = p > 0;
            part.afterLineFeed = parts.at(p).afterLineFeed;
            part.lastPart = p + 1 == parts.size();
            part.from = parts.at(p).from;
            part.to = parts.at(p).to;
            part.cost = part.to - part.from;
            part.hasMarker = p == 0 && block.depth >= 1 && block.startsListItem;
            part.lineLength = lineLength(m_blocks, i, part.from, part.to);
            // Its texts are pieces of the canvas from the start, without a layout until one is made.
            part.piece = qsizetype(m_pieceItems.size());
            added.append(Piece{nullptr, QPointF(), true, part.continues, part.afterLineFeed, 0,
                               int(part.to - part.from)});
            m_pieceItems.push_back(qsizetype(m_items.size()));
            if (part.hasMarker) {
                added.append(
                    Piece{nullptr, QPointF(), false, false, false, 0, int(m_blocks.marker(i).size())});
                m_pieceItems.push_back(qsizetype(m_items.size()));
            }
            m_items.push_back(std::move(part));
            if (m_laidOutWidth > 0)
                m_items.back().estimate = estimate(qsizetype(m_items.size()) - 1, m_laidOutWidth);
        }
    }
    if (!added.isEmpty())
        appendPieces(added);
    // Below the items placed already (a change above them moves them later, with the rest).
    if (firstNew < qsizetype(m_items.size()) && m_laidOutWidth > 0)
        place(firstNew);
    return complete();
}

void ReplyMarkdownBlocks::ensureItems(qsizetype block) const {
    if (block >= qsizetype(m_firstItem.size()))
        const_cast<ReplyMarkdownBlocks*>(this)->appendItems(-1, block);
}

void ReplyMarkdownBlocks::truncateItems(qsizetype block) {
    if (block >= qsizetype(m_firstItem.size()))
        return;
    const qsizetype first = m_firstItem[std::size_t(block)];
    qsizetype piece = qsizetype(m_pieceItems.size());
    for (qsizetype i = first; i < qsizetype(m_items.size()); ++i) {
        release(i);
        if (m_items[std::size_t(i)].piece >= 0)
            piece = qMin(piece, m_items[std::size_t(i)].piece);
    }
    m_items.erase(m_items.begin() + first, m_items.end());
    m_firstItem.resize(std::size_t(block));
    m_pieceItems.resize(std::size_t(piece));
    truncatePieces(piece);
    m_pending = qMin(m_pending, first);
    m_estimatedHeights.clear();
    // The item above may close a quote no longer.
    moved(qMax<qsizetype>(0, first - 1));
}

std::unique_ptr<ReplyTextLayout> ReplyMarkdownBlocks::makeText(const Item& item) const {
    QString characters;
    characters.reserve(item.to - item.from);
    QList<ReplyTextLayout::Span> spans;
    qsizetype offset = 0;
    m_blocks.forEachRun(item.block, [&](const ReplyBlockList::RunView& run) {
        const qsizetype end = offset + run.text.size();
        if (end > item.from && offset < item.to && !run.text.isEmpty()) {
            const qsizetype a = qMax(item.from, offset) - offset;
            const QStringView text = run.text.sliced(a, qMin(item.to, end) - offset - a);
            spans.append({int(characters.size()), int(text.size()), run.style, run.link});
            characters += text;
        }
        offset = end;
    });
    const ReplyTextFormat format{MarluneTypography{m_large}, m_blocks.shape(item.block).heading};
    return std::make_unique<ReplyTextLayout>(std::move(characters), spans, format);
}

std::unique_ptr<ReplyTextLayout> ReplyMarkdownBlocks::makeMarker(const Item& item) const {
    if (!item.hasMarker)
        return nullptr;
    const ReplyTextFormat format{MarluneTypography{m_large}, 0, false, false, QFont::DemiBold};
    return std::make_unique<ReplyTextLayout>(ReplyText{ReplyRun::plain(m_blocks.marker(item.block))}, format,
                                             false);
}

void ReplyMarkdownBlocks::syncPieces(const Item& item) {
    if (item.piece < 0)
        return;
    const auto extent = [](const std::unique_ptr<ReplyTextLayout>& layout) {
        return layout && layout->isLaidOut() ? qreal(-1) : qreal(0);
    };
    updatePiece(item.piece, item.text.get(), extent(item.text));
    if (item.hasMarker)
        updatePiece(item.piece + 1, item.marker.get(), extent(item.marker));
}

QString ReplyMarkdownBlocks::pieceText(qsizetype index) const {
    if (index < 0 || std::size_t(index) >= m_pieceItems.size())
        return {};
    const Item& item = m_items[std::size_t(m_pieceItems[std::size_t(index)])];
    if (index != item.piece)
        return m_blocks.marker(item.block);
    QString characters;
    characters.reserve(item.to - item.from);
    qsizetype offset = 0;
    m_blocks.forEachRun(item.block, [&](const ReplyBlockList::RunView& run) {
        const qsizetype end = offset + run.text.size();
        if (end > item.from && offset < item.to) {
            const qsizetype a = qMax(item.from, offset) - offset;
            characters += run.text.sliced(a, qMin(item.to, end) - offset - a);
        }
        offset = end;
    });
    // As a laid-out text gives its characters back: every line break a line feed.
    characters.replace(QChar::LineSeparator, u'\n');
    return characters;
}

void ReplyMarkdownBlocks::relayout(qreal width) const {
    if (width == m_laidOutWidth)
        return;
    const_cast<ReplyMarkdownBlocks*>(this)->layoutItems(width);
}

qsizetype ReplyMarkdownBlocks::lastItem(qsizetype block) const {
    return block + 1 < qsizetype(m_firstItem.size()) ? m_firstItem[std::size_t(block + 1)] - 1
                                                     : qsizetype(m_items.size()) - 1;
}

qsizetype ReplyMarkdownBlocks::partCount(qsizetype index) const {
    ensureItems(index);
    return lastItem(index) - m_firstItem[std::size_t(index)] + 1;
}

bool ReplyMarkdownBlocks::measured() const {
    return complete() && m_pending >= qsizetype(m_items.size());
}

QString ReplyMarkdownBlocks::plainText() const {
    ensureItems(m_blocks.size() - 1);
    return ReplyTextCanvas::plainText();
}

QList<QRectF> ReplyMarkdownBlocks::keptAreas() const {
    std::vector<qsizetype> kept = m_kept;
    std::sort(kept.begin(), kept.end());
    QList<QRectF> areas;
    for (const qsizetype index : kept) {
        const Item& item = m_items[std::size_t(index)];
        areas.append(QRectF(0, item.top, availableWidth(), item.height));
    }
    return areas;
}

// Lays out the blocks up to kEagerCharacters at once (every block of an ordinary answer) and places the rest
// by their estimated heights; the event loop lays those out in slices. A long text measured at another width
// lays out nothing: a text of one line that still fits keeps its height, the rest are estimated, and each is
// laid out again when it is shown.
void ReplyMarkdownBlocks::layoutItems(qreal width) {
    m_laidOutWidth = width;
    for (qsizetype i = 0; i < qsizetype(m_items.size()); ++i) {
        Item& item = m_items[std::size_t(i)];
        item.exact = false;
        if (item.shown)
            release(i);
        if (!isLong() || item.measuredWidth < 0) {
            item.estimate = estimate(i, width);
        } else if (item.kind == Kind::Text) {
            item.exact =
                item.oneLine && item.naturalWidth + 0.5 <= qMax<qreal>(1, width - textIndent(item.block));
            item.estimate = item.exact ? item.textHeight : estimate(i, width);
        } else {
            item.estimate = item.height; // code keeps its lines; a table is measured when shown
        }
    }
    ++m_pass;
    if (!isLong())
        m_pending = 0;
    qsizetype characters = 0;
    // A long text is placed by estimates: what is exposed is laid out before it is painted.
    while (!isLong() && m_pending < qsizetype(m_items.size()) && characters < kEagerCharacters)
        characters += measure(m_pending++, width, true);
    place();
    if ((!complete() || m_pending < qsizetype(m_items.size())) && isVisible())
        m_more->start();
}

// Measures the item at index for width, laying it out; returns its cost in characters (0 when it was
// measured already). keep: its layout is kept as one shown now; otherwise it is given back at once, unless it
// was kept already.
qsizetype ReplyMarkdownBlocks::measure(qsizetype index, qreal width, bool keepIt) {
    Item& item = m_items[std::size_t(index)];
    // Measured for this width: only a text to be kept and shown is laid out again (its layout was given back).
    if (item.exact && (item.kind != Kind::Text || !keepIt || (item.text && item.text->isLaidOut()))) {
        if (keepIt)
            keep(index);
        return 0;
    }
    const bool wasExact = item.exact;
    item.exact = true;
    item.measuredWidth = width;
    switch (item.kind) {
    case Kind::Table: {
        moved(index); // its height is placed, with what follows it, before it is painted
        const ReplyMarkdown::Block block = m_blocks.at(item.block);
        const int barExtent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        item.columnWidths = ReplyTableGrid::columnWidths(block, MarluneTypography{m_large}, width, m_compact);
        const QSizeF grid = ReplyTableGrid::measure(block, MarluneTypography{m_large}, item.columnWidths);
        const qreal bar = grid.width() > width ? barExtent : 0;
        item.height = qCeil(grid.height()) + bar + 2 * tablePadding(m_large);
        return item.cost;
    }
    case Kind::Code: {
        moved(index);
        const int barExtent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        item.height = qCeil(ReplyCodeBlockView::measure(m_blocks.text(item.block), MarluneTypography{m_large},
                                                        width, barExtent));
        return item.cost;
    }
    case Kind::Text: {
        // Kept: its layouts stay with the item. Otherwise they are made for the measure and given back.
        std::unique_ptr<ReplyTextLayout> text = item.text ? std::move(item.text) : makeText(item);
        std::unique_ptr<ReplyTextLayout> marker = item.marker ? std::move(item.marker) : makeMarker(item);
        const qreal textHeight = item.textHeight;
        const QSizeF markerSize = item.markerSize;
        const qreal baselines = item.textBaseline - item.markerBaseline;
        if (marker) {
            marker->layout(0);
            item.markerSize = QSizeF(marker->naturalWidth(), marker->height());
            item.markerBaseline = marker->firstBaseline();
        }
        text->layout(qMax<qreal>(1, width - textIndent(item.block)));
        ++m_layoutCount;
        item.textHeight = text->height();
        item.textBaseline = text->firstBaseline();
        item.naturalWidth = text->naturalWidth();
        item.oneLine = text->lineCount() == 1;
        if (!wasExact || item.textHeight != textHeight || item.markerSize != markerSize ||
            item.textBaseline - item.markerBaseline != baselines)
            moved(index);
        if (keepIt || item.shown) {
            item.text = std::move(text);
            item.marker = std::move(marker);
            syncPieces(item);
        }
        if (keepIt)
            keep(index);
        return wasExact ? 0 : item.cost;
    }
    case Kind::Empty:
        break;
    }
    return 0;
}

// The item's layout (or widget) is one shown in this pass.
void ReplyMarkdownBlocks::keep(qsizetype index) {
    Item& item = m_items[std::size_t(index)];
    if (item.kind == Kind::Empty)
        return;
    if (!item.shown) {
        m_kept.push_back(index);
        m_keptCharacters += item.cost;
    }
    item.shown = m_pass;
}

// Gives back the item's layout (or widget); its height stays.
void ReplyMarkdownBlocks::release(qsizetype index) {
    Item& item = m_items[std::size_t(index)];
    if (item.text || item.marker) {
        item.text.reset();
        item.marker.reset();
        syncPieces(item);
    }
    if (item.child) {
        // Far from what is shown: nothing of it is under the pointer.
        item.child->setObjectName(QString()); // a name finds only the child made now
        item.child->hide();
        item.child->deleteLater();
        item.child = nullptr;
    }
    if (item.shown) {
        item.shown = 0;
        m_keptCharacters -= item.cost;
        m_kept.erase(std::find(m_kept.begin(), m_kept.end(), index));
    }
}

// Gives back the layouts shown least recently until what is kept is within its bound; what this pass shows
// stays whatever it costs.
void ReplyMarkdownBlocks::trim() {
    if (m_keptCharacters <= kKeptCharacters)
        return;
    std::vector<qsizetype> oldest = m_kept;
    std::sort(oldest.begin(), oldest.end(), [this](qsizetype a, qsizetype b) {
        return m_items[std::size_t(a)].shown < m_items[std::size_t(b)].shown;
    });
    for (const qsizetype index : oldest) {
        if (m_keptCharacters <= kKeptCharacters || m_items[std::size_t(index)].shown == m_pass)
            break;
        release(index);
    }
}

// A text's or a code block's height from its characters and line feeds, for items not measured yet.
qreal ReplyMarkdownBlocks::estimate(qsizetype index, qreal width) const {
    const Item& item = m_items.at(std::size_t(index));
    const ReplyBlockList::Shape& block = m_blocks.shape(item.block);
    if (item.kind == Kind::Empty)
        return 0;
    if (item.kind == Kind::Table)
        return qreal(block.rows + 1) * 1.625 * unit() + 2 * tablePadding(m_large);
    const bool isCode = item.kind == Kind::Code;
    const ReplyTextFormat format{MarluneTypography{m_large}, block.heading, isCode};
    const qreal perLine = qMax<qreal>(1, (width - textIndent(item.block)) / (0.55 * format.size()));
    qreal lines = 0;
    const auto line = [&](qsizetype length) {
        lines += isCode ? qMax<qreal>(1, qCeil(qreal(length) / ReplyTextLayout::kLineCharacters))
                        : qMax<qreal>(1, qCeil(qreal(length) / perLine));
    };
    if (item.lineLength >= 0)
        line(item.lineLength);
    else
        forEachLine(m_blocks, item.block, isCode ? 0 : item.from, isCode ? block.characters : item.to, line);
    return lines * format.lineHeight() + (isCode ? 3 * unit() : 0);
}

int ReplyMarkdownBlocks::estimatedHeight(int width) const {
    if (const auto found = m_estimatedHeights.constFind(width); found != m_estimatedHeights.cend())
        return *found;
    qreal y = 0;
    for (qsizetype i = 0; i < qsizetype(m_items.size()); ++i) {
        const Item& item = m_items[std::size_t(i)];
        if (item.kind == Kind::Empty)
            continue;
        if (!item.continues)
            y += ReplyMarkdown::blockSpacing(item.block, m_blocks, m_large);
        y += estimate(i, width);
    }
    if (m_estimatedHeights.size() >= 8)
        m_estimatedHeights.clear();
    m_estimatedHeights.insert(width, qCeil(y));
    return qCeil(y);
}

namespace {

// How far a piece reaches: a text not laid out no lower than its top, as a layout given back does.
qreal extentOf(const std::unique_ptr<ReplyTextLayout>& layout) {
    return layout && layout->isLaidOut() ? -1 : 0;
}

} // namespace

bool ReplyMarkdownBlocks::closesQuote(qsizetype index) const {
    const Item& item = m_items[std::size_t(index)];
    const qsizetype at = item.block;
    const ReplyBlockList::Shape& block = m_blocks.shape(at);
    return block.quote && item.lastPart &&
           (at + 1 == m_blocks.size() || m_blocks.shape(at + 1).containerID != block.containerID);
}

// Where the item at index ends, with a quote's padding below it.
qreal ReplyMarkdownBlocks::bottomOf(qsizetype index) const {
    const Item& item = m_items[std::size_t(index)];
    if (item.kind == Kind::Text && closesQuote(index))
        return item.top + item.height + 0.5 * unit();
    return item.top + item.height;
}

// Places the items from index from on by their heights (measured or estimated) below the one before it, and
// moves their texts on the canvas.
void ReplyMarkdownBlocks::place(qsizetype from) {
    const int before = qCeil(m_height);
    from = qBound<qsizetype>(0, from, qsizetype(m_items.size()));
    qreal y = from > 0 ? bottomOf(from - 1) : 0;
    for (qsizetype i = from; i < qsizetype(m_items.size()); ++i) {
        Item& item = m_items[std::size_t(i)];
        if (item.kind == Kind::Empty) {
            item.top = y;
            item.height = 0;
            continue;
        }
        if (!item.continues)
            y += ReplyMarkdown::blockSpacing(item.block, m_blocks, m_large);
        if (item.kind == Kind::Text) {
            y = placeText(i, y);
            movePiece(item.piece, item.textOrigin, item.text.get(), extentOf(item.text));
            if (item.hasMarker)
                movePiece(item.piece + 1, item.markerOrigin, item.marker.get(), extentOf(item.marker));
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
    if (from <= m_unplaced) {
        m_unplaced = kNone;
        m_placedAt = m_clock.elapsed();
    }
    update();
    if (qCeil(m_height) != before)
        updateGeometry();
}

// Places what a change moved, if anything did.
void ReplyMarkdownBlocks::placeChanged() {
    if (m_unplaced < qsizetype(m_items.size()))
        place(m_unplaced);
}

void ReplyMarkdownBlocks::layoutSlice() {
    if (!isVisible())
        return; // taken up again when shown
    QElapsedTimer clock;
    clock.start();
    const bool taken = complete() || appendItems(kSliceMilliseconds);
    const qsizetype count = qsizetype(m_items.size());
    while (m_pending < count && clock.elapsed() < kSliceMilliseconds)
        measure(m_pending++, m_laidOutWidth, false);
    const bool done = taken && m_pending >= count;
    if (done || m_clock.elapsed() - m_placedAt >= kPlaceMilliseconds)
        placeChanged();
    if (!done)
        m_more->start();
    else if (m_characters > kLargeCharacters || m_blocks.size() > kLargeBlocks)
        HeapRelease::soon(); // what measuring a long text made and gave back, and what its parse left
}

// Lays out the items in area before they are painted (measuring one moves what follows it), keeps their
// layouts and gives back the ones shown least recently beyond the bound.
void ReplyMarkdownBlocks::layoutExposed(const QRect& area) {
    relayout(availableWidth());
    placeChanged();
    ++m_pass;
    const auto exposed = [&] {
        return std::lower_bound(m_items.cbegin(), m_items.cend(), qreal(area.top()),
                                [](const Item& item, qreal top) { return item.top + item.height < top; });
    };
    for (int round = 0; round < 8; ++round) {
        for (auto it = exposed(); it != m_items.cend() && it->top <= area.bottom() + 1; ++it) {
            if (it->kind == Kind::Empty)
                continue;
            measure(it - m_items.cbegin(), m_laidOutWidth, true);
        }
        if (m_unplaced >= qsizetype(m_items.size()))
            break;
        placeChanged();
    }
    trim();
}

// Geometry asked for by index is exact: the blocks up to it are measured first.
void ReplyMarkdownBlocks::layoutThrough(qsizetype index) const {
    ensureItems(index);
    relayout(availableWidth());
    auto* self = const_cast<ReplyMarkdownBlocks*>(this);
    const qsizetype last = lastItem(qMin(index, m_blocks.size() - 1));
    for (qsizetype i = 0; i <= last; ++i)
        self->measure(i, m_laidOutWidth, false);
    self->placeChanged();
}

qreal ReplyMarkdownBlocks::textIndent(qsizetype index) const {
    const ReplyBlockList::Shape& block = m_blocks.shape(index);
    const qreal b = unit();
    const qreal leading = qMax(block.depth - 1, 0) * 2 * b + (block.quote ? 1.5 * b : 0);
    return block.depth >= 1 ? leading + 1.625 * b + 0.375 * b : leading;
}

// Places the text item at index from y; returns its bottom with its quote padding.
qreal ReplyMarkdownBlocks::placeText(qsizetype index, qreal y) {
    Item& item = m_items[std::size_t(index)];
    const qsizetype at = item.block;
    const ReplyBlockList::Shape& block = m_blocks.shape(at);
    const qreal b = unit();
    const bool opensQuote = block.quote && !item.continues &&
                            (at == 0 || m_blocks.shape(at - 1).containerID != block.containerID);
    const qreal leading = qMax(block.depth - 1, 0) * 2 * b + (block.quote ? 1.5 * b : 0);
    const qreal column = 1.625 * b;
    qreal rowHeight = 0;
    y += opensQuote ? 0.5 * b : 0;
    // The text and its marker share a baseline: the one whose baseline is higher moves down to the other's.
    qreal textTop = y;
    if (block.depth >= 1 && !item.continues) {
        rowHeight = column;
        if (item.hasMarker && item.exact) {
            const qreal markerWidth = item.markerSize.width();
            const qreal offset = m_blocks.marker(at) == QStringLiteral("•") ? (column - markerWidth) / 2
                                                                            : column - markerWidth;
            const qreal baseline = qMax(item.textBaseline, item.markerBaseline);
            textTop = y + baseline - item.textBaseline;
            item.markerOrigin = QPointF(leading + offset, y + baseline - item.markerBaseline);
            rowHeight = item.markerOrigin.y() - y + item.markerSize.height();
        } else if (item.hasMarker) {
            item.markerOrigin = QPointF(leading, y);
        }
    }
    item.textOrigin = QPointF(textIndent(at), textTop);
    rowHeight = qMax(rowHeight, textTop - y + (item.exact ? item.textHeight : item.estimate));
    item.top = y;
    item.height = rowHeight;
    item.bar = block.quote ? QRectF(0, y, 0.25 * b, rowHeight) : QRectF();
    return y + rowHeight + (closesQuote(index) ? 0.5 * b : 0);
}

void ReplyMarkdownBlocks::placeChild(Item& item, qsizetype) {
    const int w = qCeil(m_laidOutWidth);
    if (item.kind == Kind::Code) {
        item.child->setGeometry(0, qRound(item.top), w, qRound(item.height));
        return;
    }
    auto* scroll = static_cast<QScrollArea*>(item.child.data());
    auto* grid = static_cast<ReplyTableGrid*>(scroll->widget());
    if (!grid || grid->columnWidths() != item.columnWidths) {
        grid = new ReplyTableGrid(m_blocks.at(item.block), MarluneTypography{m_large}, item.columnWidths,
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
        auto* code = new ReplyCodeBlockView(m_blocks.text(item.block), MarluneTypography{m_large},
                                            &pasteBoard(), this);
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
    item.child->setObjectName(
        QStringLiteral("blocks-%1-%2")
            .arg(item.kind == Kind::Code ? QLatin1String("code") : QLatin1String("table"))
            .arg(item.block));
    placeChild(item, index);
    item.child->show();
    keep(index);
    return item.child;
}

void ReplyMarkdownBlocks::realize(const QRect& area) {
    layoutExposed(area);
    const auto first =
        std::lower_bound(m_items.cbegin(), m_items.cend(), qreal(area.top()),
                         [](const Item& item, qreal top) { return item.top + item.height < top; });
    for (qsizetype i = first - m_items.cbegin(); i < qsizetype(m_items.size()); ++i) {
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
    const Item& first = m_items.at(std::size_t(m_firstItem[std::size_t(index)]));
    const Item& last = m_items.at(std::size_t(lastItem(index)));
    return QRectF(0, first.top, availableWidth(), last.top + last.height - first.top);
}

QPointF ReplyMarkdownBlocks::textOrigin(qsizetype index) const {
    layoutThrough(index);
    return m_items.at(std::size_t(m_firstItem[std::size_t(index)])).textOrigin;
}

std::optional<QRectF> ReplyMarkdownBlocks::markerRect(qsizetype index) const {
    layoutThrough(index);
    const Item& item = m_items.at(std::size_t(m_firstItem[std::size_t(index)]));
    if (!item.hasMarker)
        return std::nullopt;
    return QRectF(item.markerOrigin, item.markerSize);
}

qreal ReplyMarkdownBlocks::textBaseline(qsizetype index) const {
    layoutThrough(index);
    const Item& item = m_items.at(std::size_t(m_firstItem[std::size_t(index)]));
    return item.textOrigin.y() + item.textBaseline;
}

std::optional<qreal> ReplyMarkdownBlocks::markerBaseline(qsizetype index) const {
    layoutThrough(index);
    const Item& item = m_items.at(std::size_t(m_firstItem[std::size_t(index)]));
    if (!item.hasMarker)
        return std::nullopt;
    return item.markerOrigin.y() + item.markerBaseline;
}

QRectF ReplyMarkdownBlocks::quoteBar(qsizetype index) const {
    layoutThrough(index);
    QRectF bar;
    for (qsizetype i = m_firstItem[std::size_t(index)]; i <= lastItem(index); ++i)
        bar = bar.isEmpty() ? m_items.at(std::size_t(i)).bar : bar.united(m_items.at(std::size_t(i)).bar);
    return bar;
}

bool ReplyMarkdownBlocks::nearLaidOutWidth(int width) const {
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    return m_laidOutWidth > 0 && qAbs(width - m_laidOutWidth) <= bar + 4;
}

int ReplyMarkdownBlocks::heightForWidth(int width) const {
    // A scroll area asks for the height with and without its scroll bar, in turns, whenever the height
    // changes. Text is no higher at the wider of the two widths, so answering both with the height laid out
    // settles the same way and lays nothing out for the width the view does not take.
    if (width != m_laidOutWidth && isVisible() && nearLaidOutWidth(width))
        return qCeil(m_height);
    // A layout asks a long text for its height at several widths before it settles on one: an estimate for
    // each, and only the width it is given is laid out.
    if (width != m_laidOutWidth && m_laidOutWidth > 0 && isLong())
        return estimatedHeight(width);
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
    if (m_realize.pending())
        return;
    const QRect exposed = event->rect();
    auto first = std::lower_bound(m_items.cbegin(), m_items.cend(), qreal(exposed.top()),
                                  [](const Item& item, qreal top) { return item.top + item.height < top; });
    for (auto it = first; it != m_items.cend() && it->top <= exposed.bottom() + 1; ++it) {
        if ((it->kind == Kind::Code || it->kind == Kind::Table) && !it->child) {
            m_exposed = exposed;
            m_realize.request();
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
    if (!measured())
        m_more->start();
}
