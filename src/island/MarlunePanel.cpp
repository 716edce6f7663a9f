#include "island/MarlunePanel.h"

#include "island/IslandGeometry.h"
#include "platform/Defaults.h"
#include "platform/GlobalPointerMonitor.h"
#include "platform/ScreenModel.h"
#include "platform/WindowTraits.h"
#include "ui/IslandSettings.h"
#include "ui/ReadingOrder.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRegion>

#include <cmath>

namespace IslandWindows {

QRectF frame(const QWidget* window) {
    return QRectF(window->geometry());
}

bool setFrame(QWidget* window, const QRectF& frame) {
    const QRect rect(int(std::lround(frame.x())), int(std::lround(frame.y())),
                     int(std::lround(frame.width())), int(std::lround(frame.height())));
    if (window->geometry() == rect)
        return false;
    window->setGeometry(rect);
    return true;
}

bool setOrigin(QWidget* window, QPointF origin) {
    return setFrame(window, QRectF(origin, frame(window).size()));
}

} // namespace IslandWindows

MarlunePanel::MarlunePanel(const IslandPlatform& platform, IslandDragEnd& snap, QWidget* parent)
    : QWidget(parent), displayPreference(&Setting::displayID), m_platform(platform), m_snap(snap) {
}

MarlunePanel::~MarlunePanel() {
    stopOwnMove();
}

void MarlunePanel::showEvent(QShowEvent* event) {
    if (isWindow())
        m_platform.traits.prepare(this, false);
    QWidget::showEvent(event);
}

bool MarlunePanel::event(QEvent* event) {
    // Opened without a focus of its own, the panel types into its first text field (the search field, the
    // reply); never into an unseen focus on a button, which Qt would pick as the first in its chain.
    if (event->type() == QEvent::WindowActivate) {
        QWidget* focus = focusWidget();
        if (!focus || focus == this || !focus->isVisible())
            ReadingOrder::settleFocus(this);
    }
    return QWidget::event(event);
}

bool MarlunePanel::focusNextPrevChild(bool next) {
    // A focused widget that goes (its page changed) hands the focus on as the panel opening does; Tab and
    // Shift+Tab follow the pages' reading order, which is not the order they made their rows in.
    QWidget* focus = QApplication::focusWidget();
    if (focus && isAncestorOf(focus) && !focus->isVisible()) {
        ReadingOrder::settleFocus(this);
        return true;
    }
    return ReadingOrder::moveFocus(this, next) || QWidget::focusNextPrevChild(next);
}

void MarlunePanel::dragIsland(QPointF globalPosition, QWidget* window) {
    if (m_dragStart || !window)
        return;
    m_dragSource = window;
    m_sourceCorner = IslandWindows::frame(window).bottomLeft();
    m_islandCorner = IslandWindows::frame(this).bottomLeft();
    m_dragStart = globalPosition;
    qInfo("Marlune island drag began: x=%.1f y=%.1f", m_dragStart->x(), m_dragStart->y());
    emit dragBegan();
    if (m_platform.traits.startSystemMove(window))
        return;
    // No window manager moves this window: follow the pointer here until the button comes up.
    m_ownMove = true;
    m_pressGlobal = globalPosition;
    m_sourceTopLeft = window->geometry().topLeft();
    qApp->installEventFilter(this);
}

bool MarlunePanel::eventFilter(QObject* watched, QEvent* event) {
    if (m_ownMove && m_dragSource) {
        if (event->type() == QEvent::MouseMove) {
            // Every widget the move passes through shows it again; the target position is the same each time.
            const QPointF delta = static_cast<QMouseEvent*>(event)->globalPosition() - m_pressGlobal;
            m_dragSource->move(m_sourceTopLeft + delta.toPoint());
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            stopOwnMove();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MarlunePanel::stopOwnMove() {
    if (!m_ownMove)
        return;
    m_ownMove = false;
    if (qApp)
        qApp->removeEventFilter(this);
}

void MarlunePanel::finishDragIfReleased() {
    if (!m_dragStart)
        return;
    const QPointF start = *m_dragStart;
    if (m_dragSource && m_dragSource != this) {
        // The lower left corners keep their distance: a window that changes height meanwhile does so at its top.
        const QPointF corner =
            IslandWindows::frame(m_dragSource).bottomLeft() + m_islandCorner - m_sourceCorner;
        IslandWindows::setOrigin(this, corner - QPointF(0, height()));
    }
    // While the window manager moves a window it holds the pointer, so the button state comes from the
    // display server; a source that went away ends the drag even with the button held.
    const PointerState pointer = m_platform.pointer.pointer();
    if (pointer.buttons.testFlag(Qt::LeftButton) && m_dragSource)
        return;
    m_dragStart.reset();
    m_dragSource = nullptr;
    stopOwnMove();

    const QList<ScreenInfo> list = m_platform.screens.screens();
    QList<QRectF> frames;
    for (const ScreenInfo& screen : list)
        frames.append(screen.frame);
    const QPointF end = pointer.position;
    const std::optional<int> destination = IslandScreenGeometry::dragDestination(start, end, frames);
    qInfo("Marlune island drag ended: x=%.1f y=%.1f destination=%ld", end.x(), end.y(),
          long(destination.value_or(-1)));
    if (destination && displayPreference)
        displayPreference->set(list[*destination].displayID, m_platform.defaults);
    m_snap.snapAfterDrag();
}

MarluneHeaderPanel::MarluneHeaderPanel(WindowTraits& traits, Qt::WindowFlags flags, QWidget* parent)
    : PassiveNoticePanel(traits, flags, parent) {
}

void MarluneHeaderPanel::dragIsland(QPointF globalPosition, QWidget* window) {
    if (dragTarget)
        dragTarget->dragIsland(globalPosition, window);
}

bool MarluneHeaderPanel::focusNextPrevChild(bool next) {
    return ReadingOrder::moveFocus(this, next) || PassiveNoticePanel::focusNextPrevChild(next);
}
