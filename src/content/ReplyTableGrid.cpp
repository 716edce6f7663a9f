#include "content/ReplyTableGrid.h"

#include "content/ReplyTextLayout.h"

#include <QPainter>
#include <QtMath>

#include <numeric>

namespace {

// Padding above and below a cell: the header row's, then the body rows'.
qreal cellPadding(bool header, bool large) {
    if (header)
        return large ? 7.5 : 7;
    return large ? 9.375 : 8.75;
}

constexpr qreal kDivider = 1;

Qt::Alignment alignment(const ReplyMarkdown::Block& block, qsizetype column) {
    switch (block.alignments.value(column, MarkdownRuns::Component::Align::None)) {
    case MarkdownRuns::Component::Align::Center:
        return Qt::AlignHCenter;
    case MarkdownRuns::Component::Align::Right:
        return Qt::AlignRight;
    default:
        return Qt::AlignLeft;
    }
}

// A share of room spread over the columns between their lower and upper widths, in proportion to the
// difference; each column at its lower width when there is no room, at its upper one when there is enough.
QList<qreal> between(const QList<qreal>& lower, const QList<qreal>& upper, qreal room) {
    qreal least = 0;
    qreal spread = 0;
    for (qsizetype c = 0; c < lower.size(); ++c) {
        least += lower.at(c);
        spread += upper.at(c) - lower.at(c);
    }
    const qreal share = spread > 0 ? qBound<qreal>(0, (room - least) / spread, 1) : 0;
    QList<qreal> widths;
    for (qsizetype c = 0; c < lower.size(); ++c)
        widths.append(lower.at(c) + share * (upper.at(c) - lower.at(c)));
    return widths;
}

qreal sum(const QList<qreal>& values) {
    return std::accumulate(values.cbegin(), values.cend(), qreal(0));
}

// Between words and lines, where the lines do not all fit: a column whose lines fit in an even share of the room
// keeps them whole (shared by proportion alone, a short column beside a long one would get little more than its
// widest word: a word of two characters, one on each line), and the longer columns share what is left.
QList<qreal> shortColumnsWhole(const QList<qreal>& words, const QList<qreal>& natural, qreal room) {
    const qsizetype columns = natural.size();
    QList<bool> whole(columns, false);
    qreal left = room;
    qsizetype open = columns;
    for (bool settled = false; !settled && open > 0;) {
        settled = true;
        for (qsizetype c = 0; c < columns; ++c) {
            if (!whole.at(c) && natural.at(c) <= left / qreal(open)) {
                whole[c] = true;
                left -= natural.at(c);
                --open;
                settled = false;
            }
        }
    }
    QList<qreal> lower;
    QList<qreal> upper;
    for (qsizetype c = 0; c < columns; ++c) {
        if (!whole.at(c)) {
            lower.append(words.at(c));
            upper.append(natural.at(c));
        }
    }
    // What the whole columns take must leave the others their words; else every column shares by proportion.
    if (sum(lower) > left)
        return between(words, natural, room);
    const QList<qreal> shared = between(lower, upper, left);
    QList<qreal> widths;
    qsizetype next = 0;
    for (qsizetype c = 0; c < columns; ++c)
        widths.append(whole.at(c) ? natural.at(c) : shared.at(next++));
    return widths;
}

} // namespace

ReplyTableGrid::ReplyTableGrid(const ReplyMarkdown::Block& block, MarluneTypography typography,
                               QList<qreal> columnWidths, PasteBoard* pasteBoard, QWidget* parent)
    : ReplyTextCanvas(pasteBoard, parent), m_columnWidths(std::move(columnWidths)),
      m_spacing(columnSpacing(typography.large)), m_cells(cellLayouts(block, typography, m_columnWidths)),
      m_rows(rows(block, typography, m_cells)), m_size(measure(block, typography, m_columnWidths)) {
    QList<Piece> pieces;
    qsizetype index = 0;
    for (qsizetype r = 0; r < block.cells.size(); ++r) {
        const qreal padding = cellPadding(r == 0, typography.large);
        for (qsizetype c = 0; c < block.cells.at(r).size(); ++c) {
            const QPointF origin(columnLeft(c), m_rows.at(r).top + padding);
            const qreal extent = m_rows.at(r).height - padding;
            pieces.append(Piece{.layout = m_cells.at(index++).get(), .origin = origin, .extent = extent});
        }
    }
    setPieces(pieces);
    setFixedSize(qCeil(m_size.width()), qCeil(m_size.height()));
}

ReplyTableGrid::ReplyTableGrid(const ReplyMarkdown::Block& block, MarluneTypography typography,
                               qreal columnWidth, PasteBoard* pasteBoard, QWidget* parent)
    : ReplyTableGrid(block, typography, QList<qreal>(ReplyMarkdown::columnCount(block), columnWidth),
                     pasteBoard, parent) {
}

ReplyTableGrid::~ReplyTableGrid() = default;

QList<qreal> ReplyTableGrid::columnWidths(const ReplyMarkdown::Block& block, MarluneTypography typography,
                                          qreal availableWidth, bool compact) {
    const qsizetype columns = ReplyMarkdown::columnCount(block);
    const qreal room = availableWidth - columnSpacing(typography.large) * qreal(columns - 1);
    const qreal minimum = compact ? 140 : 160;
    if (room / qreal(columns) >= minimum)
        return QList<qreal>(columns, room / qreal(columns));
    // What each column's cells need: on one line each (natural), wrapped at their word boundaries (words, up
    // to the minimum: a longer word breaks anywhere), and at the narrowest.
    QList<qreal> natural(columns, 0);
    QList<qreal> words(columns, 0);
    for (qsizetype r = 0; r < block.cells.size(); ++r) {
        const ReplyTextFormat format{typography, 0, false, true, r == 0 ? QFont::DemiBold : QFont::Normal};
        for (qsizetype c = 0; c < block.cells.at(r).size(); ++c) {
            ReplyTextLayout cell(block.cells.at(r).at(c), format);
            const qreal widest = cell.widestWord(); // lays the cell out on unbounded lines
            // A pixel over the measure: a line as wide as its column must not wrap on a rounding.
            natural[c] = qMax(natural[c], qreal(qCeil(cell.naturalWidth()) + 1));
            words[c] = qMax(words[c], qMin(minimum, qreal(qCeil(widest) + 1)));
        }
    }
    QList<qreal> narrowest;
    for (qsizetype c = 0; c < columns; ++c) {
        words[c] = qMin(words[c], natural[c]);
        narrowest.append(qMin(words[c], kNarrowest));
    }
    QList<qreal> widths;
    if (sum(natural) <= room) {
        // Every cell on its lines: what is left is shared equally.
        const qreal extra = (room - sum(natural)) / qreal(columns);
        for (qreal width : std::as_const(natural))
            widths.append(width + extra);
    } else if (sum(words) <= room) {
        widths = shortColumnsWhole(words, natural, room);
    } else {
        widths = between(narrowest, words, room);
    }
    // Whole pixels, so that a grid that fits is not a rounding wider than the view (and scrolls).
    for (qreal& width : widths)
        width = qFloor(width);
    return widths;
}

qreal ReplyTableGrid::columnLeft(qsizetype column) const {
    qreal left = 0;
    for (qsizetype c = 0; c < column && c < m_columnWidths.size(); ++c)
        left += m_columnWidths.at(c) + m_spacing;
    return left;
}

std::vector<std::unique_ptr<ReplyTextLayout>> ReplyTableGrid::cellLayouts(const ReplyMarkdown::Block& block,
                                                                          MarluneTypography typography,
                                                                          const QList<qreal>& widths) {
    std::vector<std::unique_ptr<ReplyTextLayout>> cells;
    for (qsizetype r = 0; r < block.cells.size(); ++r) {
        const ReplyTextFormat format{typography, 0, false, true, r == 0 ? QFont::DemiBold : QFont::Normal};
        for (qsizetype c = 0; c < block.cells.at(r).size(); ++c) {
            cells.push_back(std::make_unique<ReplyTextLayout>(block.cells.at(r).at(c), format));
            cells.back()->setAlignment(alignment(block, c));
            cells.back()->layout(widths.value(c, widths.isEmpty() ? 0 : widths.last()));
        }
    }
    return cells;
}

QList<ReplyTableGrid::Row> ReplyTableGrid::rows(const ReplyMarkdown::Block& block,
                                                MarluneTypography typography,
                                                const std::vector<std::unique_ptr<ReplyTextLayout>>& cells) {
    QList<Row> result;
    qreal y = 0;
    std::size_t index = 0;
    for (qsizetype r = 0; r < block.cells.size(); ++r) {
        qreal height = 0;
        for (qsizetype c = 0; c < block.cells.at(r).size(); ++c)
            height = qMax(height, cells.at(index++)->height());
        height += 2 * cellPadding(r == 0, typography.large);
        result.append(Row{y, height});
        y += height + kDivider;
    }
    return result;
}

QSizeF ReplyTableGrid::measure(const ReplyMarkdown::Block& block, MarluneTypography typography,
                               const QList<qreal>& columnWidths) {
    const qreal width = sum(columnWidths) +
                        qreal(qMax<qsizetype>(0, columnWidths.size() - 1)) * columnSpacing(typography.large);
    const QList<Row> all = rows(block, typography, cellLayouts(block, typography, columnWidths));
    const qreal height = all.isEmpty() ? 0 : all.last().top + all.last().height + kDivider;
    return QSizeF(width, height);
}

QSize ReplyTableGrid::sizeHint() const {
    return QSize(qCeil(m_size.width()), qCeil(m_size.height()));
}

void ReplyTableGrid::paintUnder(QPainter& painter, const QRect& exposed) {
    QColor divider = textColor();
    divider.setAlphaF(0.12f);
    for (const Row& row : std::as_const(m_rows)) {
        const QRectF line(0, row.top + row.height, m_size.width(), kDivider);
        if (line.intersects(exposed))
            painter.fillRect(line, divider);
    }
}
