/*
 * Serves desktop settings over D-Bus from a hash the test fills, and sends change signals for
 * them. Setters and the message handler can run on different threads, so both take the mutex
 * around the hash.
 */
#include "fakes/FakeSettingsPortal.h"

#include <QDBusMessage>
#include <QDBusVariant>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
} // namespace

FakeSettingsPortal::FakeSettingsPortal(QString connectionName)
    : m_connectionName(std::move(connectionName)),
      m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)) {
    // The object goes up before the name, so a client that sees the service appear can already
    // call it; a failed step skips the later ones.
    m_serving =
        m_bus.isConnected() && m_bus.registerVirtualObject(kPath, this) && m_bus.registerService(kService);
}

FakeSettingsPortal::~FakeSettingsPortal() {
    if (m_bus.isConnected()) {
        m_bus.unregisterService(kService);
        m_bus.unregisterObject(kPath);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void FakeSettingsPortal::setValue(const QString& group, const QString& key, const QVariant& value) {
    QMutexLocker lock(&m_mutex);
    m_values.insert({group, key}, value);
}

bool FakeSettingsPortal::announce(const QString& group, const QString& key, const QVariant& value) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
    signal << group << key << QVariant::fromValue(QDBusVariant(value));
    return m_bus.send(signal);
}

// Stores before signalling, so a listener that responds with Read gets the new value.
bool FakeSettingsPortal::change(const QString& group, const QString& key, const QVariant& value) {
    setValue(group, key, value);
    return announce(group, key, value);
}

QString FakeSettingsPortal::introspect(const QString&) const {
    return {};
}

// Returning false leaves the message unhandled; true means a reply, even an error, was sent here.
bool FakeSettingsPortal::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const QList<QVariant> args = message.arguments();
    if (message.member() != QLatin1String("Read") || args.size() != 2)
        return false;
    QVariant value;
    {
        QMutexLocker lock(&m_mutex);
        // An absent key yields an invalid QVariant, which becomes the NotFound error below.
        value = m_values.value({args[0].toString(), args[1].toString()});
    }
    if (!value.isValid()) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                 QStringLiteral("no such setting")));
        return true;
    }
    // A stored 1 goes out as a variant holding a variant holding 1, so the caller must unwrap two
    // layers.
    const QVariant inner = QVariant::fromValue(QDBusVariant(value));
    connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
    return true;
}
