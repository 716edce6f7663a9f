#include "island/MarlunePanel.h"

#include "island/IslandGeometry.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "platform/GlobalPointerMonitor.h"
#include "platform/ScreenModel.h"
#include "platform/WindowTraits.h"
#include "ui/IslandSettings.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRegion>

#include <cmath>

namespace IslandWindows {

QRectF frame(const ScreenModel& screens, const QWidget* window) {
    return screens.toDesign(QRectF(window->geometry()));
}

bool setFrame(const ScreenModel& screens, QWidget* window, const QRectF& frame) {
    const QRectF global = screens.toGlobal(frame);
    const QRect rect(int(std::lround(global.x())), int(std::lround(global.y())),
                     int(std::lround(global.width())), int(std::lround(global.height())));
    if (window->geometry() == rect)
        return false;
    window->setGeometry(rect);
    return true;
}

bool setOrigin(const ScreenModel& screens, QWidget* window, QPointF origin) {
    return setFrame(screens, window, QRectF(origin, frame(screens, window).size()));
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

void MarlunePanel::dragIsland(QPointF globalPosition, QWidget* window) {
    if (m_dragStart || !window)
        return;
    const ScreenModel& screens = m_platform.screens;
    m_dragSource = window;
    m_sourceOrigin = IslandWindows::frame(screens, window).topLeft();
    m_islandOrigin = IslandWindows::frame(screens, this).topLeft();
    m_dragStart = screens.toDesign(globalPosition);
    qInfo("Marlune island drag began: x=%.1f y=%.1f", m_dragStart->x(), m_dragStart->y());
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
    const ScreenModel& screens = m_platform.screens;
    if (m_dragSource && m_dragSource != this) {
        const QPointF origin = IslandWindows::frame(screens, m_dragSource).topLeft();
        IslandWindows::setOrigin(screens, this, origin + m_islandOrigin - m_sourceOrigin);
    }
    // While the window manager moves a window it holds the pointer, so the button state comes from the
    // display server; a source that went away ends the drag even with the button held.
    const PointerState pointer = m_platform.pointer.pointer();
    if (pointer.buttons.testFlag(Qt::LeftButton) && m_dragSource)
        return;
    m_dragStart.reset();
    m_dragSource = nullptr;
    stopOwnMove();

    const QList<ScreenInfo> list = screens.screens();
    QList<QRectF> frames;
    for (const ScreenInfo& screen : list)
        frames.append(screen.frame);
    const QPointF end = screens.toDesign(pointer.position);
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

IslandDragHandle::IslandDragHandle(QWidget* parent) : IslandDragHandle(Defaults::standard(), parent) {
}

IslandDragHandle::IslandDragHandle(Defaults& defaults, QWidget* parent)
    : QWidget(parent), m_defaults(defaults) {
    setObjectName(QStringLiteral("island-drag-handle"));
    setCursor(Qt::OpenHandCursor);
    updateTexts();
    connect(&defaults, &Defaults::changed, this, [this](const QString& key) {
        if (key == Setting::windowMode.key())
            updateTexts();
    });
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &IslandDragHandle::updateTexts);
}

void IslandDragHandle::updateTexts() {
    setAccessibleName(tx("拖动 Marlune 窗口").displayString());
    const bool floating = Setting::windowMode.value(m_defaults) == Setting::kFloatingWindowMode;
    setToolTip(floating ? tx("拖动浮窗，松手后记住位置").displayString()
                        : tx("拖到另一块屏幕，松手后吸附到顶部").displayString());
}

void IslandDragHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    if (auto* target = dynamic_cast<IslandDragWindow*>(window()))
        target->dragIsland(event->globalPosition(), window());
    event->accept();
}

IslandDragMargins::IslandDragMargins(int top, int horizontal, int bottom, QWidget* parent)
    : QWidget(parent), m_top(top), m_horizontal(horizontal), m_bottom(bottom) {
    for (IslandDragHandle*& handle : m_handles)
        handle = new IslandDragHandle(this);
}

void IslandDragMargins::resizeEvent(QResizeEvent* event) {
    const int w = width();
    const int h = height();
    const QRect strips[4] = {QRect(0, 0, w, m_top), QRect(0, m_top, m_horizontal, h - m_top - m_bottom),
                             QRect(w - m_horizontal, m_top, m_horizontal, h - m_top - m_bottom),
                             QRect(0, h - m_bottom, w, m_bottom)};
    QRegion edges;
    for (int i = 0; i < 4; ++i) {
        m_handles[i]->setGeometry(strips[i]);
        edges += strips[i];
    }
    // Clicks in the middle go to the view underneath.
    setMask(edges);
    QWidget::resizeEvent(event);
}
