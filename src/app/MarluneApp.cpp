#include "app/MarluneApp.h"

#include "app/Localization.h"
#include "platform/DesktopUrlOpener.h"
#include "platform/DisplayCheck.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include <csignal>
#include <cstdio>

namespace {

QIcon statusIcon() {
    QIcon icon(QStringLiteral(":/icons/marlune-status.svg"));
    if (!icon.pixmap(23, 23).isNull()) {
        icon.setIsMask(true); // monochrome: the desktop tints it
        return icon;
    }
    // Without the image the item still shows something recognisable.
    QPixmap pixmap(23, 23);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral(">_"));
    return QIcon(pixmap);
}

} // namespace

MarluneDelegate::MarluneDelegate(QObject* parent) : QObject(parent) {}

MarluneDelegate::~MarluneDelegate() {
    delete m_menu;
}

void MarluneDelegate::start() {
    m_menu = new QMenu;
    QAction* quit = m_menu->addAction(tx("退出 Marlune").displayString());
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QAction::triggered, qApp, &QApplication::quit);

    m_statusItem = new QSystemTrayIcon(statusIcon(), this);
    m_statusItem->setToolTip(QStringLiteral("Marlune"));
    m_statusItem->setContextMenu(m_menu);
    m_statusItem->show();
}

int runMarlune(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN); // a dead child must not end the app
    const DisplayCheck display = checkDisplay();
    if (!display.ok) {
        std::fprintf(stderr, "marlune: %s\n", qPrintable(display.message));
        return 2;
    }
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Marlune"));
    QApplication::setQuitOnLastWindowClosed(false);
    DesktopUrlOpener::install();

    MarluneDelegate delegate;
    delegate.start();
    return app.exec();
}
