/*
 * Places the island's windows: panel, header, topic rail and completion notice. position picks the
 * screen and stores it with the mode in the state; resizePanel then turns the state's sizes into
 * frames, by one path for the floating window and another for the island at the screen's top. The
 * header, rail and notice are placed after the panel because they are derived from its frame.
 * Dropping a floating island runs the other way, from frames to stored settings.
 */
#include "island/IslandGeometry.h"
#include "island/MarluneIslandController.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "platform/Defaults.h"
#include "platform/WindowTraits.h"
#include "ui/IslandSettings.h"
#include "ui/PassiveNoticePanel.h"

#include <cmath>

namespace {

// Takes the margin off all four sides: 1000 by 800 with a margin of 12 leaves 976 by 776.
QRectF inset(const QRectF& r, double by) {
    return r.adjusted(by, by, -by, -by);
}

} // namespace

void MarluneIslandController::position() {
    // During a drag the pointer decides where the panel is; placing it here would pull it away.
    if (m_panel->dragStart())
        return;
    const bool floating = Setting::windowMode.value(m_platform.defaults) == Setting::kFloatingWindowMode;
    m_state->setFloating(floating);
    m_panel->displayPreference = floating ? &Setting::floatingDisplayID : &Setting::displayID;

    const QList<ScreenInfo> screens = m_platform.screens.screens();
    const QString stored = m_panel->displayPreference->value(m_platform.defaults);
    const IslandPlacement::ScreenChoice choice = IslandPlacement::chooseScreen(stored, screens);
    // Without a usable screen the last selected screen and the frames stay as they were.
    if (choice.index < 0)
        return;
    // Written back so that the next call reads the new value from the preference.
    if (choice.migrated)
        m_panel->displayPreference->set(*choice.migrated, m_platform.defaults);
    const ScreenInfo& screen = screens[choice.index];
    m_selectedScreen = screen;
    m_fullscreenChecked = kDistantPast; // a new screen is tested on the next tick

    // No camera housing on Linux: the capsule's band is the top panel's thickness, at most 24.
    m_state->setHasNotch(false);
    m_state->setNotchHeight(IslandPlacement::topBandHeight(screen.topPanelHeight));
    m_state->setNotchWidth(0);
    m_state->setAvailableSize(
        floating ? inset(screen.visibleFrame, 12).size()
                 : IslandScreenGeometry::availableSize(screen.frame, screen.visibleFrame, false));
    // The notice is placed from the panel's and header's frames, so these must be set first.
    resizePanel();
    positionCompletionNotice();
}

// Runs on the tick as well as from position, so repeating it with unchanged sizes has to stay
// cheap.
void MarluneIslandController::resizePanel() {
    if (!m_selectedScreen)
        return;
    if (m_state->floating()) {
        resizeFloatingPanel(*m_selectedScreen);
        return;
    }
    IslandPlacement::IslandInputs in;
    in.frame = m_selectedScreen->frame;
    in.visible = m_selectedScreen->visibleFrame;
    in.hasNotch = m_state->hasNotch();
    in.windowSize = m_state->windowSize();
    in.notchHeight = m_state->notchHeight();
    in.bodyWidth = m_state->bodyWidth();
    in.contentHeight = m_state->contentHeight();
    in.topicOffset = m_state->topicOffset();
    const IslandPlacement::IslandFrames frames = IslandPlacement::islandFrames(in);
    setContentFrame(frames.canvas, frames.crop);
    setFrame(m_header, frames.header);
    // Where the header sits relative to the panel, read back from the placed windows. With the
    // panel at (100, 200) and the header at (140, 560) it is (40, 360); a panel dragged to (300,
    // 150) then puts the header at (340, 510).
    m_floatingHeaderOffset = frameOf(m_header).topLeft() - frameOf(m_panel).topLeft();
    positionRail();
    updateMouseHit();
}

void MarluneIslandController::resizeFloatingPanel(const ScreenInfo& screen) {
    const QRectF visible = screen.visibleFrame;
    const QRectF area = inset(visible, 12);
    m_state->setAvailableSize(area.size());
    const QPointF position(Setting::floatingPositionX.value(m_platform.defaults),
                           Setting::floatingPositionY.value(m_platform.defaults));
    // The dictation overlay's size takes the header's place while it shows, once dictation exists.
    const QSizeF headerSize(std::min(area.width(), 320.0), 44);
    // The header is 320 wide unless the area is narrower: a visible width of 300 leaves an area of
    // 276, and so a header of 276.
    const IslandPlacement::FloatingHeader header =
        IslandPlacement::floatingHeader(visible, headerSize, position);
    m_state->setFloatingHeaderSize(header.header.size());
    m_state->setFloatingViewportHeight(header.viewport());

    IslandPlacement::FloatingInputs in;
    in.visible = visible;
    in.header = header;
    in.windowSize = m_state->windowSize();
    in.bodyWidth = m_state->bodyWidth();
    in.sideRailWidth = m_state->sideRailWidth();
    in.contentHeight = m_state->contentHeight();
    in.topicOffset = m_state->topicOffset();
    const IslandPlacement::FloatingFrames frames = IslandPlacement::floatingFrames(in);
    setContentFrame(frames.canvas, frames.crop);
    m_state->setFloatingRailHeight(header.viewport());
    setFrame(m_header, header.header);
    m_floatingHeaderOffset = frameOf(m_header).topLeft() - frameOf(m_panel).topLeft();
    positionRail();
    updateMouseHit();
}

void MarluneIslandController::setContentFrame(const QRectF& canvas, const QRectF& crop) {
    // The crop is measured from the canvas's own corner, with y running up, and is moved to screen
    // coordinates here. For a canvas 800 high and a crop 300 high at y 100, the content's y below
    // is -(800 - 100 - 300) = -400, which hides the top 400 of the view.
    setFrame(m_panel, crop.translated(canvas.topLeft()));
    // The view spans the whole canvas, shifted so that exactly the crop shows (Qt's y runs down).
    const QRect content(int(std::lround(-crop.x())),
                        int(std::lround(-(canvas.height() - crop.y() - crop.height()))),
                        int(std::lround(canvas.width())), int(std::lround(canvas.height())));
    // The content may not be set yet, and an unchanged geometry is not applied again on each tick.
    if (m_content && m_content->geometry() != content)
        m_content->setGeometry(content);
}

void MarluneIslandController::positionRail() {
    // The rail is a window of its own only while topics show beside the panel; stacked topics need
    // none.
    if (!(m_shown && m_state->showsTopics() && !m_state->stacksTopics())) {
        m_rail->hide();
        return;
    }
    // Taken from the panel's present frame, so the rail follows when a drag tick calls this.
    const QRectF frame = IslandPlacement::railFrame(frameOf(m_panel), m_state->topicHeight());
    setFrame(m_rail, frame);
    // The rail's view is laid out over the whole room; its top part shows.
    const QRect content(0, 0, 205, int(std::lround(m_state->availableSize().height())));
    if (m_railContent && m_railContent->geometry() != content)
        m_railContent->setGeometry(content);
    // Raised only when it was hidden, so that repeated calls do not restack it.
    if (!m_rail->isVisible())
        orderFront(m_rail);
}

void MarluneIslandController::saveFloatingPosition() {
    const QRectF panel = frameOf(m_panel);
    const QRectF header = frameOf(m_header);
    // Derived from the panel, since the header follows a drag only on ticks and its own frame may
    // lag behind.
    const QRectF dropped(panel.topLeft() + m_floatingHeaderOffset, header.size());
    const QList<ScreenInfo> screens = m_platform.screens.screens();
    QList<QRectF> frames;
    for (const ScreenInfo& screen : screens)
        frames.append(screen.frame);
    // The frames keep the order of the screens, so the index found here is valid in both lists.
    const int best = IslandScreenGeometry::largestOverlap(dropped, frames);
    if (best < 0)
        return;
    const QPointF fractions = FloatingScreenGeometry::position(dropped, screens[best].visibleFrame);
    // The display is stored together with the position, which is relative to that screen's visible
    // frame; resizeFloatingPanel reads the pair back.
    Setting::floatingDisplayID.set(screens[best].displayID, m_platform.defaults);
    Setting::floatingPositionX.set(fractions.x(), m_platform.defaults);
    Setting::floatingPositionY.set(fractions.y(), m_platform.defaults);
}

void MarluneIslandController::positionCompletionNotice() {
    if (!m_selectedScreen)
        return;
    IslandPlacement::NoticeInputs in;
    in.visible = m_selectedScreen->visibleFrame;
    in.floating = m_state->floating();
    in.panel = frameOf(m_panel);
    in.header = frameOf(m_header);
    // The notice goes with what is on view: the panel when expanded, else the header.
    in.anchor = m_state->expanded() ? in.panel : in.header;
    setFrame(m_completionPanel, IslandPlacement::noticeFrame(in));
}

void MarluneIslandController::updateMouseHit() {
    if (m_panel->dragStart())
        return;
    // Island mode: the header window spans the top band, but only the capsule takes clicks; the rest of the
    // top panel and the windows below stay usable. The server decides per click, so no pointer tracking.
    const QRectF header = frameOf(m_header);
    QRegion region;
    if (m_state->floating()) {
        region = QRegion(m_header->rect());
    } else {
        for (const QRectF& band :
             IslandScreenGeometry::headerBands(header, m_state->notchWidth(), m_state->notchHeight())) {
            // Changes from y running up to y running down inside the header. A header at y 856, 44
            // high, and a band at y 876, 24 high, give 856 + 44 - 876 - 24 = 0, the header's top
            // edge.
            const QRectF local(band.x() - header.x(), header.y() + header.height() - band.y() - band.height(),
                               band.width(), band.height());
            // Rounding outward to whole pixels could pass the window's edge, so the result is cut
            // to the header.
            region += local.toAlignedRect().intersected(m_header->rect());
        }
    }
    // The tick comes here repeatedly; the region is sent on only when it differs from the last
    // one.
    if (m_headerInput == region)
        return;
    m_headerInput = region;
    m_platform.traits.setInputRegion(m_header, region);
}
