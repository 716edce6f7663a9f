#include "platform/FileReveal.h"

#include "platform/UrlOpener.h"
#include "platform/dbus/FileManagerReveal.h"

#include <QCoreApplication>

FileReveal& FileReveal::shared() {
    static auto* instance = new FileManagerReveal(UrlOpener::shared(), QDBusConnection::sessionBus(),
                                                  QCoreApplication::instance());
    return *instance;
}
