#include "settings/SettingsWindow.h"

#include "platform/WindowFocus.h"
#include "settings/MarluneSettings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

SettingsWindow::SettingsWindow(Defaults& defaults, SettingsPages pages, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    // A normal window, not kept above others: the application the user switches to for dictation or typing
    // must be able to cover it. Its dialogs stay above it as windows transient for it.
    setObjectName(QStringLiteral("settings-window"));
    setWindowTitle(QStringLiteral("Marlune"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* view = new MarluneSettings(defaults, std::move(pages), this);
    view->setObjectName(QStringLiteral("settings-view"));
    stack->addWidget(view);
    // The content's size, and no other: the window manager offers no resizing.
    setFixedSize(view->size());
    // Closed from the keyboard as a window of settings is: Escape, or Ctrl+W. A shortcut being captured on the
    // voice page takes the keys before these do.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
}

void SettingsWindow::open() {
    if (!m_placed) {
        m_placed = true;
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = geometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    // Through the window manager as a pager asks: xfwm4 otherwise opens it without the focus.
    WindowFocus::shared().activate(this);
}
