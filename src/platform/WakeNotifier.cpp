/*
 * Subscribes to logind in the constructor, then splits its one boolean D-Bus signal into two Qt
 * signals.
 */
#include "platform/WakeNotifier.h"

#include <QDBusConnection>

WakeNotifier::WakeNotifier(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                SLOT(onPrepareForSleep(bool)));
}

void WakeNotifier::onPrepareForSleep(bool sleeping) {
    // The parameter hides the signal of the same name, hence the this-> below.
    if (sleeping)
        emit this->sleeping();
    else
        emit woke();
}
