/*
 * Places two widgets by hand from their size hints instead of through a box layout. The size
 * queries and place() share hintOf() and twoLines(), so the height a parent layout is told matches
 * the geometry then set. Placement is redone on resize and, through an event filter on both
 * widgets, when one of them is shown, hidden or needs a new layout.
 */
#include "content/PreviewActionRow.h"

#include <QEvent>
#include <QLayout>

#include <algorithm>

PreviewActionRow::PreviewActionRow(QWidget* actions, QWidget* zoom, QWidget* parent)
    : QWidget(parent), m_actions(actions), m_zoom(zoom) {
    for (QWidget* child : {m_actions, m_zoom}) {
        child->setParent(this);
        child->installEventFilter(this);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize PreviewActionRow::hintOf(const QWidget* widget) const {
    // Unlike isVisible(), isVisibleTo() does not depend on the row itself being shown, so the
    // hints count before that too.
    return widget->isVisibleTo(this) ? widget->sizeHint() : QSize(0, 0);
}

int PreviewActionRow::oneLineWidth() const {
    const int actions = hintOf(m_actions).width();
    const int zoom = hintOf(m_zoom).width();
    // Widths of 200 and 100 need 308; with either one hidden the gap goes too.
    return actions + zoom + (actions > 0 && zoom > 0 ? kGap : 0);
}

bool PreviewActionRow::twoLines(int width) const {
    // An exact fit stays on one line: 308 fits in 308, while 307 takes two. A single visible
    // widget never wraps, however narrow the row.
    return hintOf(m_actions).width() > 0 && hintOf(m_zoom).width() > 0 && oneLineWidth() > width;
}

int PreviewActionRow::heightForWidth(int width) const {
    const QSize actions = hintOf(m_actions);
    const QSize zoom = hintOf(m_zoom);
    if (twoLines(width))
        return actions.height() + kLineSpacing + zoom.height();
    return std::max(actions.height(), zoom.height());
}

QSize PreviewActionRow::sizeHint() const {
    return {oneLineWidth(), heightForWidth(oneLineWidth())};
}

QSize PreviewActionRow::minimumSizeHint() const {
    // The wider widget sets the minimum, so with both visible the height here is that of two
    // lines.
    const int width = std::max(hintOf(m_actions).width(), hintOf(m_zoom).width());
    return {width, heightForWidth(width)};
}

void PreviewActionRow::place() {
    const QSize actions = hintOf(m_actions);
    const QSize zoom = hintOf(m_zoom);
    if (twoLines(width())) {
        m_actions->setGeometry(0, 0, actions.width(), actions.height());
        m_zoom->setGeometry(width() - zoom.width(), actions.height() + kLineSpacing, zoom.width(),
                            zoom.height());
        return;
    }
    const int line = std::max(actions.height(), zoom.height());
    m_actions->setGeometry(0, (line - actions.height()) / 2, actions.width(), actions.height());
    m_zoom->setGeometry(width() - zoom.width(), (line - zoom.height()) / 2, zoom.width(), zoom.height());
}

void PreviewActionRow::refresh() {
    // The filter sees a child's LayoutRequest before the child does, so its layout is activated
    // first, or the hints read below could be stale.
    for (QWidget* child : {m_actions, m_zoom})
        if (child->layout())
            child->layout()->activate();
    updateGeometry();
    place();
}

void PreviewActionRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

bool PreviewActionRow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        refresh();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
