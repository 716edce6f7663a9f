#pragma once

#include <QObject>
#include <QPointF>

class MarluneIslandController;
class QWidget;

// The island's input monitors: Escape collapses the open panel, a click outside the island's windows
// collapses it (unless "pinExpandedPanel"), in this application through an event filter on it and elsewhere
// through the global pointer monitor, and a click on the header gives the keyboard to the panel. Part of the
// island controller; main thread only.
class IslandInput : public QObject {
    Q_OBJECT
public:
    explicit IslandInput(MarluneIslandController& island, QObject* parent = nullptr);
    ~IslandInput() override;

    // The window or one of the windows it belongs to is one of the island's.
    bool isIslandWindow(const QWidget* window) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void outsidePress(Qt::MouseButton button, QPointF position, bool ownApplication);
    bool pinned() const;

    MarluneIslandController& m_island;
};
