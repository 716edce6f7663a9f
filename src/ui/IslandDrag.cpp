/*
 * Turns a left press on an edge strip into a drag of the island. The handle only finds its
 * top-level window and passes the press position on; the drag itself is up to that window's
 * dragIsland(). IslandDragMargins places four handles along its edges and masks out its middle.
 */
#include "ui/IslandDrag.h"

#include "l10n/Localization.h"
#include "platform/Defaults.h"
#include "ui/IslandSettings.h"

#include <QMouseEvent>
#include <QRegion>

IslandDragHandle::IslandDragHandle(QWidget* parent) : IslandDragHandle(Defaults::standard(), parent) {
}

// The handle keeps a reference to defaults, which must outlive it.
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
    // IslandDragWindow is no QObject, hence dynamic_cast; in a window that does not implement it
    // the press starts nothing, but is still accepted and so does not reach the parent.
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
    // Top, left, right, bottom, matching m_handles. The side strips run between the other two, so
    // none overlap: at 200 by 100 with margins 10, 8 and 6, the sides are 8 by 84 from y 10, and
    // the bottom starts at y 94.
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
