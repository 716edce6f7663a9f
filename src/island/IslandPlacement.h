#pragma once

#include "island/IslandPlatform.h"
#include "island/IslandWindowSet.h"
#include "platform/ScreenModel.h"

#include <QPointF>
#include <QRectF>
#include <QRegion>

#include <optional>

class MarlunePanelState;
class QWidget;
class ResultPreview;

// Where the island's windows stand: the chosen screen in island or floating mode, the panel's crop of its
// canvas, the header beside it, the rail, the completion notice and the passing message, and the header's input
// region. Part of
// the island controller: it places the controller's windows (read, never replaced) and keeps the panel state's
// sizes; main thread only.
class IslandPlacement final {
public:
    // windows: the controller's, filled once its windows exist and kept up to date by it.
    IslandPlacement(const IslandPlatform& platform, MarlunePanelState& state, ResultPreview& preview,
                    const IslandWindowSet& windows);

    // Chooses mode and screen, then places every window; false when there is no screen or a drag runs.
    bool position();
    void resizePanel();
    void resizeFloatingPanel(const ScreenInfo& screen);
    // canvas in Qt's global coordinates, crop relative to its top left corner.
    void setContentFrame(const QRectF& canvas, const QRectF& crop);
    void positionRail();
    // Hands the island's anchoring to the result preview and lets it place itself.
    void positionPreview();
    // Only hands it over (during a drag, the preview may be where the user holds it).
    void anchorPreview();
    void saveFloatingPosition();
    void positionCompletionNotice();
    // The passing message stands where the completion notice would, or beside it while that shows.
    void positionMessageNotice();
    // The header window takes clicks only on the capsule in island mode (an input region).
    void updateMouseHit();
    // While the panel is dragged the header and the rail follow it (once it ends the controller stores the
    // floating position and places everything again).
    void followDrag();

    const std::optional<ScreenInfo>& selectedScreen() const { return m_selectedScreen; }

    QRectF frameOf(const QWidget* window) const;
    void setFrame(QWidget* window, const QRectF& frame);
    static void orderFront(QWidget* window);

private:
    // Where a notice goes beside the island, clear of the island's windows and of the others given.
    QRectF noticeFrame(const QList<QRectF>& others) const;
    // The rail's height in floating mode: the viewport, or less when the preview must go below the island.
    double floatingRailHeight(const QRectF& area, const QRectF& visible, double viewport) const;

    IslandPlatform m_platform;
    MarlunePanelState& m_state;
    ResultPreview& m_preview;
    const IslandWindowSet& m_windows;
    std::optional<ScreenInfo> m_selectedScreen;
    QPointF m_floatingHeaderOffset;
    std::optional<QRegion> m_headerInput;
};
