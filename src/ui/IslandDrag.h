#pragma once

#include <QPointF>
#include <QWidget>

class Defaults;

// A window a drag of the island can start in: the panel starts it, the header and rail pass it on.
class IslandDragWindow {
public:
    virtual ~IslandDragWindow() = default;
    // A press at globalPosition (Qt's global coordinates) in window starts a drag of the island.
    virtual void dragIsland(QPointF globalPosition, QWidget* window) = 0;
};

// A strip that starts an island drag when pressed, in whatever island window it lies.
class IslandDragHandle : public QWidget {
    Q_OBJECT
public:
    explicit IslandDragHandle(QWidget* parent = nullptr);
    explicit IslandDragHandle(Defaults& defaults, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void updateTexts();

    Defaults& m_defaults;
};

// Drag handles along the edges of a rectangle, the middle left free: laid over a view, its edge strips
// start drags while clicks further in reach the view.
class IslandDragMargins : public QWidget {
    Q_OBJECT
public:
    IslandDragMargins(int top, int horizontal, int bottom, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int m_top;
    int m_horizontal;
    int m_bottom;
    IslandDragHandle* m_handles[4];
};
