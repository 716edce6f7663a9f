#pragma once

#include <QWidget>

class IslandDragHandle;
class IslandDragMargins;
class MarlunePanelState;
class PassiveGlassSurface;

// Until the island's views exist, its windows hold these: plain surfaces of the size a view would take,
// with the drag handles a view would lay over them, and nothing on them.

// The capsule (island mode) or the floating header, a drag handle as a whole.
class IslandHeaderPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit IslandHeaderPlaceholder(MarlunePanelState& state, QWidget* parent = nullptr);
    // The capsule in the window's coordinates: the band that takes clicks.
    QRect capsule() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    MarlunePanelState& m_state;
    IslandDragHandle* m_handle;
};

// The body: an empty surface over the part of the canvas the panel shows, its edges drag handles.
class IslandBodyPlaceholder : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHeight = 320;
    explicit IslandBodyPlaceholder(MarlunePanelState& state, QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    PassiveGlassSurface* m_surface;
    IslandDragMargins* m_margins;
};

// The topic rail: an empty surface as high as the rail's content.
class IslandRailPlaceholder : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHeight = 240;
    explicit IslandRailPlaceholder(MarlunePanelState& state, QWidget* parent);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout();

    MarlunePanelState& m_state;
    PassiveGlassSurface* m_surface;
};
