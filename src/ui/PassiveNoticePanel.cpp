/*
 * Keeps a panel passive by several means together: window flags, widget attributes set in the
 * constructor, and the hints WindowTraits prepares each time the panel itself is shown as a
 * window.
 */
#include "ui/PassiveNoticePanel.h"

#include "platform/WindowTraits.h"

#include <QShowEvent>

PassiveNoticePanel::PassiveNoticePanel(Qt::WindowFlags flags, QWidget* parent)
    : PassiveNoticePanel(WindowTraits::shared(), flags, parent) {
}

PassiveNoticePanel::PassiveNoticePanel(WindowTraits& traits, Qt::WindowFlags flags, QWidget* parent)
    : QWidget(parent), m_traits(traits) {
    setPanelFlags(flags);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
}

Qt::WindowFlags PassiveNoticePanel::passiveFlags() {
    return Qt::Tool | Qt::WindowDoesNotAcceptFocus;
}

// The passive flags are added last, so flags cannot drop them. Qt hides a widget whose window
// flags change: a visible panel must be shown again.
void PassiveNoticePanel::setPanelFlags(Qt::WindowFlags flags) {
    setWindowFlags(flags | passiveFlags());
}

void PassiveNoticePanel::showEvent(QShowEvent* event) {
    // The native window exists but is not mapped yet: the window manager reads these hints at map time.
    if (isWindow() && !event->spontaneous())
        m_traits.prepare(this, true);
    QWidget::showEvent(event);
}
