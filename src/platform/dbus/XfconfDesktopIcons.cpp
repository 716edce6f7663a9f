/*
 * Reads, sets and resets one Xfconf property through D-Bus calls awaited in coroutines, so the
 * thread's event loop keeps running until the reply comes. call() builds the part the messages
 * share, channel then property, and each method appends what its own call needs after that. read()
 * sorts the reply into a status and values, while write() and restore() reduce it to a bool.
 */
#include "platform/dbus/XfconfDesktopIcons.h"

#include "platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <QCoroDBusPendingCall>

namespace {

const QString kService = QStringLiteral("org.xfce.Xfconf");
const QString kPath = QStringLiteral("/org/xfce/Xfconf");
const QString kChannel = QStringLiteral("xfce4-desktop");
const QString kProperty = QStringLiteral("/desktop-icons/style");

// The arguments are positional, so callers may only append to this message. The interface has the
// same name as the service, hence kService twice.
QDBusMessage call(const QString& method) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    message << kChannel << kProperty;
    return message;
}

} // namespace

XfconfDesktopIcons::XfconfDesktopIcons(QDBusConnection bus) : m_bus(std::move(bus)) {
}

QCoro::Task<DesktopIcons::Reading> XfconfDesktopIcons::read() {
    QDBusPendingCall pending = m_bus.asyncCall(call(QStringLiteral("GetProperty")), kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    Reading reading;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // Xfconf answers an unset property with an error of its own.
        if (reply.errorName() == QLatin1String("org.xfce.Xfconf.Error.PropertyNotFound")) {
            // Only effective gets the default; stored is not assigned, since the user has set
            // nothing.
            reading.status = Reading::Status::Ok;
            reading.effective = kDefaultStyle;
            co_return reading;
        }
        qCInfo(lcApp) << "Xfconf did not answer the desktop-icon style:" << reply.errorName();
        reading.status = Reading::Status::Failed;
        co_return reading;
    }
    // Checked before unpacking, because value<QDBusVariant>() on another type yields an empty
    // variant, which would pass below as a successful reading.
    if (reply.arguments().size() != 1 ||
        reply.arguments().constFirst().userType() != qMetaTypeId<QDBusVariant>()) {
        reading.status = Reading::Status::Failed;
        co_return reading;
    }
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    reading.status = Reading::Status::Ok;
    reading.stored = value;
    reading.effective = value;
    co_return reading;
}

QCoro::Task<bool> XfconfDesktopIcons::write(QVariant value) {
    QDBusMessage message = call(QStringLiteral("SetProperty"));
    // SetProperty takes a D-Bus variant; a bare int would be sent as an integer and not match the
    // method's signature.
    message << QVariant::fromValue(QDBusVariant(value));
    QDBusPendingCall pending = m_bus.asyncCall(message, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    // An error reply, a timeout included, counts as not written.
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<bool> XfconfDesktopIcons::restore(std::optional<QVariant> stored) {
    // With no stored value the property was unset before, so it is reset instead of being written
    // with a default.
    if (stored) {
        const bool written = co_await write(*stored);
        co_return written;
    }
    QDBusMessage message = call(QStringLiteral("ResetProperty"));
    // The recursive flag: false resets this property alone and leaves those below it.
    message << false;
    QDBusPendingCall pending = m_bus.asyncCall(message, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    co_return reply.type() == QDBusMessage::ReplyMessage;
}
