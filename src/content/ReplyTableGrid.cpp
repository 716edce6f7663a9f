#include "content/ReplyTableGrid.h"

#include "content/ReplyTextLayout.h"

#include <QPainter>
#include <QtMath>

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

} // namespace

ReplyTableGrid::ReplyTableGrid(const ReplyMarkdown::Block& block, MarluneTypography typography,
                               qreal columnWidth, PasteBoard* pasteBoard, QWidget* parent)
    : ReplyTextCanvas(pasteBoard, parent), m_cells(cellLayouts(block, typography, columnWidth)),
      m_rows(rows(block, typography, m_cells)), m_columnWidth(columnWidth),
      m_size(measure(block, typography, columnWidth)) {
    QList<Piece> pieces;
    const qreal spacing = columnSpacing(typography.large);
    qsizetype index = 0;
    for (qsizetype r = 0; r < block.cells.size(); ++r) {
        const qreal padding = cellPadding(r == 0, typography.large);
        for (qsizetype c = 0; c < block.cells.at(r).size(); ++c) {
            const QPointF origin(qreal(c) * (columnWidth + spacing), m_rows.at(r).top + padding);
            const qreal extent = m_rows.at(r).height - padding;
            pieces.append(Piece{.layout = m_cells.at(index++).get(), .origin = origin, .extent = extent});
        }
    }
    setPieces(pieces);
    setFixedSize(qCeil(m_size.width()), qCeil(m_size.height()));
}

ReplyTableGrid::~ReplyTableGrid() = default;

qreal ReplyTableGrid::columnWidth(const ReplyMarkdown::Block& block, qreal availableWidth, bool compact,
                                  bool large) {
    const qreal columns = qreal(ReplyMarkdown::columnCount(block));
    const qreal minimum = compact ? 140 : 160;
    return qMax(minimum, (availableWidth - columnSpacing(large) * (columns - 1)) / columns);
}

std::vector<std::unique_ptr<ReplyTextLayout>> ReplyTableGrid::cellLayouts(const ReplyMarkdown::Block& block,
                                                                          MarluneTypography typography,
                                                                          qreal columnWidth) {
    std::vector<std::unique_ptr<ReplyTextLayout>> cells;
    for (qsizetype r = 0; r < block.cells.size(); ++r) {
        const ReplyTextFormat format{typography, 0, false, true, r == 0 ? QFont::DemiBold : QFont::Normal};
        for (qsizetype c = 0; c < block.cells.at(r).size(); ++c) {
            cells.push_back(std::make_unique<ReplyTextLayout>(block.cells.at(r).at(c), format));
            cells.back()->setAlignment(alignment(block, c));
            cells.back()->layout(columnWidth);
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
                               qreal columnWidth) {
    const qreal columns = qreal(ReplyMarkdown::columnCount(block));
    const qreal width = columns * columnWidth + (columns - 1) * columnSpacing(typography.large);
    const QList<Row> all = rows(block, typography, cellLayouts(block, typography, columnWidth));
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
