#include "platform/DisplaySleep.h"

#include "platform/dbus/DBusDisplaySleep.h"

#include <QDBusConnection>

DisplaySleep& DisplaySleep::shared() {
    static DBusDisplaySleep sleep(QDBusConnection::sessionBus());
    return sleep;
}
