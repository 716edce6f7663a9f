#pragma once

#include "content/ReplyMarkdown.h"
#include "content/ReplyTextCanvas.h"
#include "ui/MarluneTypography.h"

#include <QList>

#include <memory>
#include <vector>

class ReplyTextLayout;

// The cells of one answer table on a grid of columns: the header row semibold, a divider under each row,
// each column aligned as the table's delimiter row asks.
// Painted as one widget; its parent scrolls it sideways when it is wider than the answer.
class ReplyTableGrid : public ReplyTextCanvas {
    Q_OBJECT
public:
    // columnWidths: one per column (columnWidths() gives them for a view's width).
    ReplyTableGrid(const ReplyMarkdown::Block& block, MarluneTypography typography, QList<qreal> columnWidths,
                   PasteBoard* pasteBoard = nullptr, QWidget* parent = nullptr);
    // Equal columns of columnWidth.
    ReplyTableGrid(const ReplyMarkdown::Block& block, MarluneTypography typography, qreal columnWidth,
                   PasteBoard* pasteBoard = nullptr, QWidget* parent = nullptr);
    ~ReplyTableGrid() override;

    // The width of each column for a view width. Where equal columns of the minimum (140 in compact views, 160
    // otherwise) fit, equal columns fill the width. Otherwise each column takes what its content needs: its
    // longest line where all of them fit (the rest shared out), else a column whose lines fit in an even share
    // keeps them and the others wrap at word boundaries, else long words break too, down to kNarrowest a
    // column; the grid is wider than the view (and scrolls) only when even that does not fit.
    static QList<qreal> columnWidths(const ReplyMarkdown::Block& block, MarluneTypography typography,
                                     qreal availableWidth, bool compact);
    static qreal columnSpacing(bool large) { return large ? 22.5 : 21; }
    // The narrowest a column gets whose words are wider.
    static constexpr qreal kNarrowest = 48;
    // The grid's size, without laying out a widget.
    static QSizeF measure(const ReplyMarkdown::Block& block, MarluneTypography typography,
                          const QList<qreal>& columnWidths);

    const QList<qreal>& columnWidths() const { return m_columnWidths; }
    // Where column starts, from the grid's left.
    qreal columnLeft(qsizetype column) const;
    QSize sizeHint() const override;

protected:
    void paintUnder(QPainter& painter, const QRect& exposed) override;

private:
    struct Row {
        qreal top = 0;
        qreal height = 0;
    };
    static std::vector<std::unique_ptr<ReplyTextLayout>>
    cellLayouts(const ReplyMarkdown::Block& block, MarluneTypography typography, const QList<qreal>& widths);
    static QList<Row> rows(const ReplyMarkdown::Block& block, MarluneTypography typography,
                           const std::vector<std::unique_ptr<ReplyTextLayout>>& cells);

    QList<qreal> m_columnWidths;
    qreal m_spacing;
    std::vector<std::unique_ptr<ReplyTextLayout>> m_cells;
    QList<Row> m_rows;
    QSizeF m_size;
};
