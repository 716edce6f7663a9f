/*
 * Fills the header, body and rail windows with plain painted surfaces and drag handles. The body
 * and the rail report fixed heights to the panel state when they are built. Each class has a
 * relayout() that fits its children to the current geometry, run once from the constructor and
 * again whenever something it depends on changes.
 */
#include "island/IslandPlaceholders.h"

#include "island/IslandGeometry.h"
#include "island/IslandHeaders.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "ui/Surfaces.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

IslandHeaderPlaceholder::IslandHeaderPlaceholder(MarlunePanelState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_handle(new IslandDragHandle(this)) {
    // A change of mode or of the band's height can move the capsule without resizing the widget,
    // so the handle is fitted and the capsule painted again on a state change too.
    connect(&state, &MarlunePanelState::changed, this, [this] {
        relayout();
        update();
    });
    relayout();
}

QRect IslandHeaderPlaceholder::capsule() const {
    if (m_state.floating())
        return rect();
    // The same band the header takes clicks in, in the window's coordinates.
    const QRectF local(0, 0, width(), height());
    // Rounded outwards to whole pixels, then clipped so that the rounding cannot reach outside the
    // widget.
    return IslandScreenGeometry::headerBand(local, m_state.topBandHeight())
        .toAlignedRect()
        .intersected(rect());
}

void IslandHeaderPlaceholder::relayout() {
    m_handle->setGeometry(capsule());
}

void IslandHeaderPlaceholder::resizeEvent(QResizeEvent* event) {
    relayout();
    QWidget::resizeEvent(event);
}

void IslandHeaderPlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(capsule());
    if (m_state.floating()) {
        QPainterPath path;
        path.addRoundedRect(area, 14, 14);
        const ColorScheme scheme = colorSchemeOf(this);
        painter.fillPath(path, PassiveGlassSurface::material(palette()));
        // The tint goes over the material, so the order of the two fills matters.
        painter.fillPath(path, PassiveGlassSurface::tint(scheme));
        return;
    }
    painter.fillPath(hangingCapsulePath(area), Qt::black);
}

IslandBodyPlaceholder::IslandBodyPlaceholder(MarlunePanelState& state, QWidget* parent)
    : QWidget(parent), m_surface(new PassiveGlassSurface(20, this)),
      m_margins(new IslandDragMargins(16, 16, 16, this)) {
    // What a view would measure; the controller sizes the windows from it.
    state.setContentHeight(kHeight);
    // The window can change size while this widget keeps its own place and size, in which case
    // neither moveEvent nor resizeEvent comes; the filter catches that.
    window()->installEventFilter(this);
    relayout();
}

bool IslandBodyPlaceholder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && event->type() == QEvent::Resize)
        relayout();
    return QWidget::eventFilter(watched, event);
}

void IslandBodyPlaceholder::moveEvent(QMoveEvent* event) {
    relayout();
    QWidget::moveEvent(event);
}

void IslandBodyPlaceholder::resizeEvent(QResizeEvent* event) {
    relayout();
    QWidget::resizeEvent(event);
}

// The panel window shows only a part of the canvas this lies on: the surface covers that part.
void IslandBodyPlaceholder::relayout() {
    // The window's rectangle in this widget's coordinates, clipped to the widget. Lying at (-100,
    // 0) in a window of 500 × 300, the canvas shows its part from (100, 0), 500 × 300 in size.
    const QRect shown = QRect(mapFrom(window(), QPoint(0, 0)), window()->size()).intersected(rect());
    m_surface->setGeometry(shown);
    // The margins were created after the surface and so lie above it, where they get the mouse
    // first.
    m_margins->setGeometry(shown);
}

IslandRailPlaceholder::IslandRailPlaceholder(MarlunePanelState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_surface(new PassiveGlassSurface(16, this)) {
    state.setTopicHeight(kHeight);
    // Connected after the height was set above, so the first layout needs the call below.
    connect(&state, &MarlunePanelState::topicHeightChanged, this, &IslandRailPlaceholder::relayout);
    relayout();
}

void IslandRailPlaceholder::resizeEvent(QResizeEvent* event) {
    relayout();
    QWidget::resizeEvent(event);
}

void IslandRailPlaceholder::relayout() {
    m_surface->setGeometry(0, 0, width(), int(m_state.topicHeight()));
}
