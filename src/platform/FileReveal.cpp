#include "platform/FileReveal.h"

#include "platform/LaunchedWindows.h"
#include "platform/UrlOpener.h"
#include "platform/dbus/FileManagerReveal.h"

#include <QCoreApplication>

FileReveal& FileReveal::shared() {
    static auto* instance =
        new FileManagerReveal(UrlOpener::shared(), LaunchedWindows::shared(), QDBusConnection::sessionBus(),
                              QCoreApplication::instance());
    return *instance;
}
