/*
 * Decides where the island's windows stand and writes their frames. position() picks the mode and
 * the screen, then resizePanel() takes sizes from the panel state, has PlacementGeometry turn them
 * into frames and applies them. The panel's frame comes first, because the header's offset, the
 * rail, the preview and the notices are worked out from the frames already set. The chosen screen
 * and the header's offset from the panel are kept between calls: the first serves later resizes,
 * the second dragging and saving the dropped position.
 */
#include "island/IslandPlacement.h"

#include "content/ResultPreview.h"
#include "content/ResultPreviewPanel.h"

#include "island/IslandGeometry.h"
#include "island/IslandPlatform.h"
#include "island/IslandServices.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "platform/Defaults.h"
#include "platform/WindowShape.h"
#include "ui/IslandSettings.h"
#include "ui/PassiveNoticePanel.h"

#include <cmath>

namespace {

QRectF inset(const QRectF& r, double by) {
    return r.adjusted(by, by, -by, -by);
}

} // namespace

IslandPlacement::IslandPlacement(const IslandPlatform& platform, MarlunePanelState& state,
                                 ResultPreview& preview, const IslandWindowSet& windows)
    : m_platform(platform), m_state(state), m_preview(preview), m_windows(windows) {
}

// Runs the full placement and returns false if it could not: during a drag, which must not have
// the panel moved under it, or when no screen can be chosen. The mode is already set in the second
// case, while the screen selected earlier stays.
bool IslandPlacement::position() {
    if (m_windows.panel->dragStart())
        return false;
    const bool floating = Setting::windowMode.value(m_platform.defaults) == Setting::kFloatingWindowMode;
    m_state.setFloating(floating);
    // Each mode remembers its own display; the pointer must be switched before the stored ID is
    // read through it.
    m_windows.panel->displayPreference = floating ? &Setting::floatingDisplayID : &Setting::displayID;

    const QList<ScreenInfo> screens = m_platform.screens.screens();
    const QString stored = m_windows.panel->displayPreference->value(m_platform.defaults);
    const PlacementGeometry::ScreenChoice choice = PlacementGeometry::chooseScreen(stored, screens);
    if (choice.index < 0)
        return false;
    // The chooser can hand back a replacement for the stored ID; it is written to the same
    // setting, so that the next pass reads the new one.
    if (choice.migrated)
        m_windows.panel->displayPreference->set(*choice.migrated, m_platform.defaults);
    const ScreenInfo& screen = screens[choice.index];
    m_selectedScreen = screen;

    // The capsule's band is the top panel's thickness, at most 24.
    m_state.setTopBandHeight(PlacementGeometry::topBandHeight(screen.topPanelHeight));
    m_state.setAvailableSize(floating
                                 ? inset(screen.visibleFrame, 12).size()
                                 : IslandScreenGeometry::availableSize(screen.frame, screen.visibleFrame));
    resizePanel();
    // Placed even while hidden, unlike the message notice, which is placed by its own tell()
    // before it shows.
    positionCompletionNotice();
    if (m_windows.messagePanel && m_windows.messagePanel->isVisible())
        positionMessageNotice();
    m_preview.position();
    return true;
}

// Lays the windows out again on the screen already chosen, and does nothing before there is one.
// Settings for the mode and the display are not read again here, only by position().
void IslandPlacement::resizePanel() {
    if (!m_selectedScreen)
        return;
    if (m_state.floating()) {
        resizeFloatingPanel(*m_selectedScreen);
        return;
    }
    PlacementGeometry::IslandInputs in;
    in.frame = m_selectedScreen->frame;
    in.visible = m_selectedScreen->visibleFrame;
    in.windowSize = m_state.windowSize();
    in.topBandHeight = m_state.topBandHeight();
    in.bodyWidth = m_state.bodyWidth();
    in.contentHeight = m_state.contentHeight();
    in.topicOffset = m_state.topicOffset();
    const PlacementGeometry::IslandFrames frames = PlacementGeometry::islandFrames(in);
    setContentFrame(frames.canvas, frames.crop);
    setFrame(m_windows.header, frames.header);
    // Taken from the frames as they now are, so that followDrag() can keep the header at this
    // distance from the panel.
    m_floatingHeaderOffset = frameOf(m_windows.header).topLeft() - frameOf(m_windows.panel).topLeft();
    positionRail();
    positionPreview();
    // The notices stand beside the body, which just moved or changed size.
    if (m_windows.completionPanel->isVisible())
        positionCompletionNotice();
    if (m_windows.messagePanel && m_windows.messagePanel->isVisible())
        positionMessageNotice();
    // Last, since the input region is computed from the header's new frame and size.
    updateMouseHit();
}

// The floating counterpart of the steps above: the header is placed from the saved position first,
// and the panel's canvas and crop follow from it.
void IslandPlacement::resizeFloatingPanel(const ScreenInfo& screen) {
    const QRectF visible = screen.visibleFrame;
    const QRectF area = inset(visible, 12);
    m_state.setAvailableSize(area.size());
    const QPointF position(Setting::floatingPositionX.value(m_platform.defaults),
                           Setting::floatingPositionY.value(m_platform.defaults));
    // While a dictation shows, the header is the voice panel at its own size.
    const IslandVoice* voice = m_windows.voice;
    // On a visible frame 1920 wide the area is 1896 and the header 320 × 44; where the area is
    // only 300 wide, the header is 300.
    const QSizeF headerSize = voice && voice->visible() ? voice->panelSize(area.width())
                                                        : QSizeF(std::min(area.width(), 320.0), 44);
    const PlacementGeometry::FloatingHeader header =
        PlacementGeometry::floatingHeader(visible, headerSize, position);
    // Handed to the state before the window and body sizes are read from it below, so that those
    // reads see the current header and viewport.
    m_state.setFloatingHeaderSize(header.header.size());
    m_state.setFloatingViewportHeight(header.viewport());

    PlacementGeometry::FloatingInputs in;
    in.visible = visible;
    in.header = header;
    in.windowSize = m_state.windowSize();
    in.bodyWidth = m_state.bodyWidth();
    in.sideRailWidth = m_state.sideRailWidth();
    in.contentHeight = m_state.contentHeight();
    in.topicOffset = m_state.topicOffset();
    const PlacementGeometry::FloatingFrames frames = PlacementGeometry::floatingFrames(in);
    setContentFrame(frames.canvas, frames.crop);
    // After setContentFrame(), because the height is measured from the panel's new frame, and
    // before positionRail(), which reads the topic height from the state.
    m_state.setFloatingRailHeight(floatingRailHeight(area, visible, header.viewport()));
    setFrame(m_windows.header, header.header);
    m_floatingHeaderOffset = frameOf(m_windows.header).topLeft() - frameOf(m_windows.panel).topLeft();
    positionRail();
    positionPreview();
    updateMouseHit();
}

// The crop is in the canvas's coordinates, the canvas in the screen's. A canvas at (100, 50) with
// a crop at (20, 0), 500 × 400 in size, puts the panel at (120, 50) with that size, and the
// content at (-20, 0) with the canvas's full size.
void IslandPlacement::setContentFrame(const QRectF& canvas, const QRectF& crop) {
    setFrame(m_windows.panel, crop.translated(canvas.topLeft()));
    // The view spans the whole canvas, shifted so that exactly the crop shows.
    const QRect content(int(std::lround(-crop.x())), int(std::lround(-crop.y())),
                        int(std::lround(canvas.width())), int(std::lround(canvas.height())));
    if (m_windows.content && m_windows.content->geometry() != content)
        m_windows.content->setGeometry(content);
}

void IslandPlacement::positionRail() {
    // The rail has a window of its own only while the island is shown and the topics stand beside
    // the body; stacked topics need none.
    if (!(m_windows.shown && m_state.showsTopics() && !m_state.stacksTopics())) {
        m_windows.rail->hide();
        return;
    }
    const QRectF frame = PlacementGeometry::railFrame(frameOf(m_windows.panel), m_state.topicHeight());
    setFrame(m_windows.rail, frame);
    // The rail's view is laid out over the whole room; its top part shows.
    const QRect content(0, 0, 205, int(std::lround(m_state.availableSize().height())));
    if (m_windows.railContent && m_windows.railContent->geometry() != content)
        m_windows.railContent->setGeometry(content);
    // Raised only when it was hidden: this runs on every resize and drag step, and must not
    // restack a rail that is already there.
    if (!m_windows.rail->isVisible())
        orderFront(m_windows.rail);
}

// The height the rail may take in floating mode. It is the full viewport unless a task is open
// with a side rail and there is something to preview that finds no room beside the island.
double IslandPlacement::floatingRailHeight(const QRectF& area, const QRectF& visible, double viewport) const {
    const MarlunePanelState& state = m_state;
    const ResultPreview& preview = m_preview;
    const double sideRail = state.sideRailWidth();
    if (!state.expanded() || !state.detailSelected() || sideRail <= 0 ||
        (preview.artifacts().isEmpty() && !preview.resource()))
        return viewport;
    // The preview cannot stand beside the island: it goes below, and the rail leaves it room.
    const QRectF panel = frameOf(m_windows.panel);
    const QRectF group = panel.united(QRectF(panel.x() - sideRail, panel.y(), sideRail, panel.height()));
    // The wider of the two free strips, less a gap of 12. With an area from 12 to 1908 and a group
    // from 600 to 1400, the right has 496 and the left 576, so 576 counts.
    const double side = std::max(area.right() - group.right() - 12, group.left() - area.left() - 12);
    const QSizeF wanted = preview.preferredSize();
    // A preview that prefers 600 still fits beside the island from 240 on; one that prefers 200
    // needs just 200.
    if (side >= std::min(wanted.width(), 240.0))
        return viewport;
    // The height from the panel's top down to the visible frame's bottom.
    const double a = std::max(visible.bottom() - panel.top() - 24, 1.0);
    // The preview gets its wanted height, but at most half the room. With 756 available, a wanted
    // height of 500 is held to 378 and leaves the rail 378; a wanted 200 leaves 556. The rail
    // keeps at least 120, unless the viewport itself is lower.
    return std::min(std::max(a - std::min(a / 2, wanted.height()), 120.0), viewport);
}

void IslandPlacement::positionPreview() {
    anchorPreview();
    m_preview.position();
}

// Tells the preview what it stands beside. It reads the frames of the panel and the rail as they
// are, so it has to run after both were placed. The frames are passed in floating mode only; in
// island mode the preview gets the screen and the measures.
void IslandPlacement::anchorPreview() {
    ResultPreview::Anchoring anchoring;
    anchoring.screen = m_selectedScreen;
    if (m_state.floating()) {
        anchoring.contentFrame = frameOf(m_windows.panel);
        if (m_windows.rail->isVisible())
            anchoring.topicFrame = frameOf(m_windows.rail);
    }
    anchoring.contentWidth = m_state.bodyWidth();
    anchoring.topInset = m_state.topicOffset();
    anchoring.contentHeight = m_state.contentHeight();
    m_preview.setAnchoring(anchoring);
}

void IslandPlacement::saveFloatingPosition() {
    const QRectF panel = frameOf(m_windows.panel);
    const QRectF header = frameOf(m_windows.header);
    // The header's place is computed from the panel's frame, with the same sum as in followDrag(),
    // so it does not depend on the header's window having caught up with the drag.
    const QRectF dropped(panel.topLeft() + m_floatingHeaderOffset, header.size());
    const QList<ScreenInfo> screens = m_platform.screens.screens();
    QList<QRectF> frames;
    for (const ScreenInfo& screen : screens)
        frames.append(screen.frame);
    const int best = IslandScreenGeometry::largestOverlap(dropped, frames);
    // Dropped where no screen is found for it, the island keeps its earlier saved position.
    if (best < 0)
        return;
    const QPointF fractions = FloatingScreenGeometry::position(dropped, screens[best].visibleFrame);
    // The display and both fractions belong together: the fractions are relative to this screen's
    // visible frame, and the next position() reads all three back.
    Setting::floatingDisplayID.set(screens[best].displayID, m_platform.defaults);
    Setting::floatingPositionX.set(fractions.x(), m_platform.defaults);
    Setting::floatingPositionY.set(fractions.y(), m_platform.defaults);
}

void IslandPlacement::positionCompletionNotice() {
    if (!m_selectedScreen)
        return;
    // Each notice avoids the other only while that one is visible; the frame of a hidden one would
    // block room for nothing.
    QList<QRectF> others;
    if (m_windows.messagePanel && m_windows.messagePanel->isVisible())
        others << frameOf(m_windows.messagePanel);
    setFrame(m_windows.completionPanel, noticeFrame(others));
}

void IslandPlacement::positionMessageNotice() {
    if (!m_selectedScreen || !m_windows.messagePanel)
        return;
    QList<QRectF> others;
    if (m_windows.completionPanel->isVisible())
        others << frameOf(m_windows.completionPanel);
    setFrame(m_windows.messagePanel, noticeFrame(others));
}

// Needs a selected screen, which both callers check first. The notice is anchored to the panel
// when the island is expanded, otherwise to the header.
QRectF IslandPlacement::noticeFrame(const QList<QRectF>& others) const {
    PlacementGeometry::NoticeInputs in;
    in.visible = m_selectedScreen->visibleFrame;
    in.floating = m_state.floating();
    in.panel = frameOf(m_windows.panel);
    in.header = frameOf(m_windows.header);
    in.anchor = m_state.expanded() ? in.panel : in.header;
    in.expanded = m_state.expanded();
    in.railWidth = m_state.showsTopics() && !m_state.stacksTopics() ? 217 : 0;
    // The notice covers none of the island's own windows: the capsule or floating header, the rail, the
    // preview with the turn's results.
    in.others << (in.floating ? in.header
                              : IslandScreenGeometry::headerBand(in.header, m_state.topBandHeight()));
    if (m_windows.rail->isVisible())
        in.others << frameOf(m_windows.rail);
    if (const QWidget* preview = m_preview.panel(); preview && preview->isVisible())
        in.others << frameOf(preview);
    in.others << others;
    return PlacementGeometry::noticeFrame(in);
}

void IslandPlacement::updateMouseHit() {
    if (m_windows.panel->dragStart())
        return;
    // Island mode: the header window spans the top band, but only the capsule takes clicks; the rest of the
    // top panel and the windows below stay usable. The server decides per click, so no pointer tracking.
    const QRectF header = frameOf(m_windows.header);
    QRegion region;
    if (m_state.floating()) {
        region = QRegion(m_windows.header->rect());
    } else {
        const QRectF band = IslandScreenGeometry::headerBand(header, m_state.topBandHeight());
        // Input regions are in the window's own coordinates. With the header at x = 500 and the
        // band starting at x = 600, the region starts at 100.
        const QRectF local = band.translated(-header.topLeft());
        region = QRegion(local.toAlignedRect().intersected(m_windows.header->rect()));
    }
    // The last region is remembered, so a layout pass that leaves it unchanged sends nothing to
    // the platform.
    if (m_headerInput == region)
        return;
    m_headerInput = region;
    m_platform.shape.setInputRegion(m_windows.header, region);
}

// Moves the header and the rail along with a dragged panel. The offset is the one from the last
// resize, so the header keeps its distance however far the panel goes.
void IslandPlacement::followDrag() {
    IslandWindows::setOrigin(m_windows.header, frameOf(m_windows.panel).topLeft() + m_floatingHeaderOffset);
    positionRail();
}

QRectF IslandPlacement::frameOf(const QWidget* window) const {
    return IslandWindows::frame(window);
}

void IslandPlacement::setFrame(QWidget* window, const QRectF& frame) {
    IslandWindows::setFrame(window, frame);
}

// Shows the window and puts it on top. The keyboard is not asked for here; callers that want it
// there request it separately.
void IslandPlacement::orderFront(QWidget* window) {
    window->show();
    window->raise();
}
