/*
 * Puts an object and its bus name on a session bus connection of its own and turns each ShowItems
 * call into recorded URIs. Calls arrive on QtDBus's thread while a test reads the list or switches
 * the answer from another, so both are touched only under the mutex.
 */
#include "fakes/FakeFileManager.h"

#include <QDBusMessage>

namespace {
const QString kService = QStringLiteral("org.freedesktop.FileManager1");
const QString kPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kInterface = QStringLiteral("org.freedesktop.FileManager1");
} // namespace

FakeFileManager::FakeFileManager(QString connectionName)
    : m_connectionName(std::move(connectionName)),
      m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)) {
    // The object goes up before the name, so a client that sees the name owned finds the object
    // there.
    m_serving =
        m_bus.isConnected() && m_bus.registerVirtualObject(kPath, this) && m_bus.registerService(kService);
}

FakeFileManager::~FakeFileManager() {
    if (m_bus.isConnected()) {
        m_bus.unregisterService(kService);
        m_bus.unregisterObject(kPath);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void FakeFileManager::setAnswer(bool answer) {
    QMutexLocker lock(&m_mutex);
    m_answer = answer;
}

QStringList FakeFileManager::shown() const {
    QMutexLocker lock(&m_mutex);
    return m_shown;
}

QString FakeFileManager::introspect(const QString&) const {
    return {};
}

bool FakeFileManager::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const QList<QVariant> args = message.arguments();
    // The signature "ass" is a list of strings followed by one string.
    if (message.interface() != kInterface || message.member() != QLatin1String("ShowItems") ||
        message.signature() != QLatin1String("ass") || args.size() != 2) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("no such method")));
        return true;
    }
    // The flag is copied out so that the reply is sent without holding the mutex.
    bool answer = false;
    {
        QMutexLocker lock(&m_mutex);
        m_shown << args[0].toStringList();
        answer = m_answer;
    }
    if (answer)
        connection.send(message.createReply());
    // True even when no reply went out: on false QtDBus would send an error itself, and the caller
    // would not be left waiting.
    return true;
}
