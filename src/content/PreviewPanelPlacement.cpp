/*
 * Works out where the result preview's panel goes and moves it there on request. place() picks a
 * screen, gathers the anchoring and the shown content into one set of inputs and returns a
 * rectangle without touching the panel; moveTo() applies one. The panel exists only between make()
 * and drop(), and outside that span place() answers nothing. The drag target follows the anchor
 * whichever of make() and setAnchor() comes first.
 */
#include "content/PreviewPanelPlacement.h"

#include "content/ResultPreviewPanel.h"
#include "content/ResultPreviewPlacement.h"
#include "ui/IslandDrag.h"
#include "ui/Surfaces.h"

#include <QResizeEvent>

namespace {

// The panel's view until the preview views exist: the glass under drag margins.
class PreviewPlaceholder : public QWidget {
public:
    explicit PreviewPlaceholder(QWidget* parent = nullptr)
        : QWidget(parent), m_surface(new PassiveGlassSurface(16, this)),
          m_margins(new IslandDragMargins(16, 16, 12, this)) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        // Both children fill the widget; the margins, created second, stack above the glass.
        m_surface->setGeometry(rect());
        m_margins->setGeometry(rect());
        QWidget::resizeEvent(event);
    }

private:
    PassiveGlassSurface* m_surface;
    IslandDragMargins* m_margins;
};

} // namespace

PreviewPanelPlacement::PreviewPanelPlacement(WindowTraits& traits, WindowShape& shape, WindowFocus& focus,
                                             ScreenModel& screens)
    : m_traits(traits), m_shape(shape), m_focus(focus), m_screens(screens) {
}

PreviewPanelPlacement::~PreviewPanelPlacement() {
    delete m_panel;
}

ResultPreviewPanel* PreviewPanelPlacement::panel() const {
    return m_panel;
}

// Call this only while panel() is null: the pointer is overwritten without deleting the panel it
// held.
void PreviewPanelPlacement::make() {
    m_panel = new ResultPreviewPanel(m_traits, m_shape, m_focus);
    m_panel->setDragTarget(m_anchor);
    m_panel->setContentView(new PreviewPlaceholder);
}

bool PreviewPanelPlacement::drop() {
    if (!m_panel)
        return false;
    m_panel->orderOut();
    m_panel->setContentView(nullptr);
    // Deferred, so that drop() can run inside one of the panel's own event handlers. The pointer
    // is cleared by hand because a QPointer would stay set until the deletion happens, and place()
    // would go on answering.
    m_panel->deleteLater();
    m_panel = nullptr;
    return true;
}

void PreviewPanelPlacement::setAnchor(QWidget* anchor) {
    m_anchor = anchor;
    if (m_panel)
        m_panel->setDragTarget(anchor);
}

std::optional<ScreenInfo> PreviewPanelPlacement::screen() const {
    const QList<ScreenInfo> screens = m_screens.screens();
    // Both the ID and the name must match. The entry returned comes from the current list, so its
    // frames are fresh rather than those stored with the anchoring.
    if (const std::optional<ScreenInfo>& preferred = m_anchoring.screen) {
        // A screen that went away counts as none.
        for (const ScreenInfo& screen : screens)
            if (screen.displayID == preferred->displayID && screen.name == preferred->name)
                return screen;
    }
    if (m_anchor) {
        // A window across two screens belongs to the one holding its centre: at x 1800 and 400
        // wide, its centre is x 2000, on a screen that starts at 1920.
        const QPointF centre = QRectF(m_anchor->geometry()).center();
        for (const ScreenInfo& screen : screens)
            if (screen.frame.contains(centre))
                return screen;
    }
    if (screens.isEmpty())
        return std::nullopt;
    return screens.first();
}

std::optional<PreviewPanelPlacement::Placed> PreviewPanelPlacement::place(const Shown& shown) const {
    if (!m_panel)
        return std::nullopt;
    const std::optional<ScreenInfo> screen = this->screen();
    if (!screen)
        return std::nullopt;
    ResultPreviewPlacement::Inputs in;
    // Keeps 12 free on each side: a visible frame of 1920 × 1080 at the origin leaves 1896 × 1056
    // at (12, 12).
    in.bounds = screen->visibleFrame.adjusted(12, 12, -12, -12);
    if (m_anchoring.contentFrame)
        in.anchor = *m_anchoring.contentFrame;
    else if (m_anchor)
        in.anchor = QRectF(m_anchor->geometry());
    else
        in.anchor = screen->frame;
    in.contentFrame = m_anchoring.contentFrame;
    in.topicFrame = m_anchoring.topicFrame;
    in.contentWidth = m_anchoring.contentWidth;
    in.topInset = m_anchoring.topInset;
    in.contentHeight = m_anchoring.contentHeight;
    in.hasArtifacts = shown.hasArtifacts;
    in.hasResource = shown.hasResource;
    in.expanded = shown.expanded;
    in.artifactHeight = shown.artifactHeight;
    const ResultPreviewPlacement::Placement placement = ResultPreviewPlacement::place(in);
    // Beside an island with little room on its side the enlarged panel is the same size: nothing to offer.
    ResultPreviewPlacement::Inputs toggled = in;
    toggled.expanded = !in.expanded;
    // Placement runs a second time with only expanded flipped; a change of position alone does not
    // count as expandable.
    const bool expandable = ResultPreviewPlacement::place(toggled).frame.size() != placement.frame.size();
    return Placed{placement.frame.toRect(), placement.stacked, expandable};
}

void PreviewPanelPlacement::moveTo(const QRect& frame) {
    if (m_panel && m_panel->geometry() != frame)
        m_panel->setGeometry(frame);
}
