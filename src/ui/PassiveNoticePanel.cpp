#include "ui/PassiveNoticePanel.h"

#include "platform/X11Window.h"

#include <QGuiApplication>

PassiveNoticePanel::PassiveNoticePanel(Qt::WindowFlags flags, QWidget* parent) : QWidget(parent) {
    setPanelFlags(flags);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
}

Qt::WindowFlags PassiveNoticePanel::passiveFlags() {
    return Qt::Tool | Qt::WindowDoesNotAcceptFocus;
}

void PassiveNoticePanel::setPanelFlags(Qt::WindowFlags flags) {
    setWindowFlags(flags | passiveFlags());
}

void PassiveNoticePanel::showEvent(QShowEvent* event) {
    // The native window exists but is not mapped yet: the window manager reads these hints at map time.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        makeWindowPassive(winId());
    QWidget::showEvent(event);
}
