#pragma once

#include <QObject>
#include <QPointF>

#include "island/IslandPlatform.h"
#include "island/IslandWindowSet.h"

class MarlunePanelState;
class QWidget;
class ResultPreview;

// The island's input monitors: Escape collapses the open panel, a click outside the island's windows
// collapses it (unless "pinExpandedPanel"), in this application through an event filter on it and elsewhere
// through the global pointer monitor, and a click on the header gives the keyboard to the panel. Part of the
// island controller, whose windows it reads; main thread only.
class IslandInput : public QObject {
    Q_OBJECT
public:
    IslandInput(const IslandPlatform& platform, MarlunePanelState& state, const ResultPreview& preview,
                const IslandWindowSet& windows, QObject* parent = nullptr);
    ~IslandInput() override;

    // The window or one of the windows it belongs to is one of the island's.
    bool isIslandWindow(const QWidget* window) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void outsidePress(Qt::MouseButton button, QPointF position, bool ownApplication);
    bool pinned() const;

    IslandPlatform m_platform;
    MarlunePanelState& m_state;
    const ResultPreview& m_preview;
    const IslandWindowSet& m_windows;
};
