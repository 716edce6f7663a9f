#include "platform/MediaPlayers.h"

#include "platform/dbus/MprisPlayers.h"

#include <QCoreApplication>
#include <QDBusConnection>

MediaPlayers& MediaPlayers::shared() {
    static auto* const players =
        new MprisPlayers(QDBusConnection::sessionBus(), QCoreApplication::instance());
    return *players;
}
