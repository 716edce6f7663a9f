#pragma once

#include "island/IslandWidgets.h"

#include <QTimer>
#include <QWidget>

class BusyIndicator;
class IslandViewContext;
class QGridLayout;

// A title with an island drag handle laid over it (and over the room after it): dragging the title moves
// the island.
class DraggableTitle : public QWidget {
    Q_OBJECT
public:
    DraggableTitle(IslandViewContext& context, QWidget* parent = nullptr);
    QLabel* label() const { return m_label; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_label;
    QWidget* m_handle;
};

// The quota page's title row: "Codex 额度" (a drag handle), a spinner while the figures asked for are read,
// refresh (the figures read now) and collapse.
class QuotaTitleRow : public QWidget {
    Q_OBJECT
public:
    explicit QuotaTitleRow(IslandViewContext& context, QWidget* parent = nullptr);
    AccessibleButton* collapseButton() const { return m_collapse; }

private:
    void render();

    IslandViewContext& m_context;
    DraggableTitle* m_title;
    BusyIndicator* m_reading;
    AccessibleButton* m_refresh;
    AccessibleButton* m_collapse;
};

// Codex's two quota windows (five hours, one week) with the share left and the time to the reset, and when
// the figures were read. The countdown moves on while the page shows.
class QuotaDetailView : public QWidget {
    Q_OBJECT
public:
    explicit QuotaDetailView(IslandViewContext& context, QWidget* parent = nullptr);

    // Row 0 is five hours, row 1 one week: the percent text ("不可用" without a window) and the reset.
    QLabel* percentLabel(int row) const { return m_percent[row]; }
    QLabel* resetLabel(int row) const { return m_reset[row]; }
    QLabel* sourceLabel() const { return m_source; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();

    IslandViewContext& m_context;
    QLabel* m_duration[2];
    QLabel* m_percent[2];
    QLabel* m_reset[2];
    QLabel* m_source;
    QTimer m_tick;
};
