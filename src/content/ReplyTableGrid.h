#pragma once

#include "content/ReplyMarkdown.h"
#include "content/ReplyTextCanvas.h"
#include "ui/MarluneTypography.h"

#include <memory>
#include <vector>

class ReplyTextLayout;

// The cells of one answer table on a grid of equal columns: the header row semibold, a divider under each row,
// each column aligned as the table's delimiter row asks.
// Painted as one widget; its parent scrolls it sideways when it is wider than the answer.
class ReplyTableGrid : public ReplyTextCanvas {
    Q_OBJECT
public:
    ReplyTableGrid(const ReplyMarkdown::Block& block, MarluneTypography typography, qreal columnWidth,
                   PasteBoard* pasteBoard = nullptr, QWidget* parent = nullptr);
    ~ReplyTableGrid() override;

    // The width of each column for a view width: equal columns filling it, never under the minimum (140 in
    // compact views, 160 otherwise).
    static qreal columnWidth(const ReplyMarkdown::Block& block, qreal availableWidth, bool compact,
                             bool large);
    static qreal columnSpacing(bool large) { return large ? 22.5 : 21; }
    // The grid's size, without laying out a widget.
    static QSizeF measure(const ReplyMarkdown::Block& block, MarluneTypography typography, qreal columnWidth);

    qreal cellWidth() const { return m_columnWidth; }
    QSize sizeHint() const override;

protected:
    void paintUnder(QPainter& painter, const QRect& exposed) override;

private:
    struct Row {
        qreal top = 0;
        qreal height = 0;
    };
    static std::vector<std::unique_ptr<ReplyTextLayout>>
    cellLayouts(const ReplyMarkdown::Block& block, MarluneTypography typography, qreal columnWidth);
    static QList<Row> rows(const ReplyMarkdown::Block& block, MarluneTypography typography,
                           const std::vector<std::unique_ptr<ReplyTextLayout>>& cells);

    std::vector<std::unique_ptr<ReplyTextLayout>> m_cells;
    QList<Row> m_rows;
    qreal m_columnWidth;
    QSizeF m_size;
};
