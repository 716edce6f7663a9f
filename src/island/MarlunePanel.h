#pragma once

#include "island/IslandDragEnd.h"
#include "island/IslandPlatform.h"
#include "platform/SettingValue.h"
#include "ui/IslandDrag.h"
#include "ui/PassiveNoticePanel.h"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

// The frames of the island's windows in Qt's global coordinates.
namespace IslandWindows {
QRectF frame(const QWidget* window);
// Sets the frame when it differs (after rounding to whole pixels); true when it changed.
bool setFrame(QWidget* window, const QRectF& frame);
// Moves the window's top left corner there, its size kept.
bool setOrigin(QWidget* window, QPointF origin);
} // namespace IslandWindows

// The window of the island's body: top-level, frameless and translucent, placed only by the island (no
// window manager constrains it). A drag begun in it, the header, the rail or the preview moves the window
// it began in, by the window manager's own move where there is one and by the panel's own otherwise; the
// panel follows on the controller's tick and, once the button is up, the screen under the pointer is stored
// and the island snaps into place.
class MarlunePanel : public QWidget, public IslandDragWindow {
    Q_OBJECT
public:
    // snap: what a finished drag asks of the island.
    MarlunePanel(const IslandPlatform& platform, IslandDragEnd& snap, QWidget* parent = nullptr);
    ~MarlunePanel() override;

    void dragIsland(QPointF globalPosition, QWidget* window) override;
    // The tick during a drag: follow the dragged window; once the left button is up (or the window went
    // away) store the screen the drag ended on and snap the island.
    void finishDragIfReleased();

    // Where the drag began (Qt's global coordinates); nothing while no drag runs.
    const std::optional<QPointF>& dragStart() const { return m_dragStart; }
    QWidget* dragSource() const { return m_dragSource; }
    bool ownMoveRunning() const { return m_ownMove; }

    // The setting a finished drag stores the screen under: "displayID", or "floatingDisplayID" in floating
    // mode (the controller switches it while no drag runs).
    const SettingValue<QString>* displayPreference;

signals:
    // A drag began: the island follows it until the button comes up.
    void dragBegan();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    // Tab follows what the panel shows, in reading order.
    bool focusNextPrevChild(bool next) override;

private:
    void stopOwnMove();

    IslandPlatform m_platform;
    IslandDragEnd& m_snap;
    std::optional<QPointF> m_dragStart;
    QPointer<QWidget> m_dragSource;
    // The lower left corners of the dragged window and of the panel where the drag began.
    QPointF m_sourceCorner;
    QPointF m_islandCorner;
    // The panel's own move of a window the window manager does not move: in Qt's coordinates.
    bool m_ownMove = false;
    QPointF m_pressGlobal;
    QPoint m_sourceTopLeft;
};

// The header and rail windows: passive panels that pass a drag begun in them to the island's panel.
class MarluneHeaderPanel : public PassiveNoticePanel, public IslandDragWindow {
    Q_OBJECT
public:
    MarluneHeaderPanel(WindowTraits& traits, Qt::WindowFlags flags, QWidget* parent = nullptr);

    void dragIsland(QPointF globalPosition, QWidget* window) override;

    QPointer<MarlunePanel> dragTarget;

protected:
    // Tab follows the rail's reading order once F6 gave the rail the keyboard.
    bool focusNextPrevChild(bool next) override;
};
