/*
 * Keeps the display awake by asking up to three D-Bus services in turn until one grants it.
 * inhibit() builds each request with inhibitCall() and reads the answer with inhibitionOf(), which
 * yields an Inhibition naming the service and holding either a request path or a cookie. The
 * caller has to keep that value, since releaseCall() needs it to address the same service again.
 * release() waits for the answer to the release, while releaseNow() just sends it.
 */
#include "platform/dbus/DBusDisplaySleep.h"

#include "platform/Log.h"

#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QUuid>
#include <QVariantMap>

#include <QCoroDBusPendingCall>

namespace {

using Service = DisplaySleep::Inhibition::Service;

// The idle bit has the same value in the portal's and the session manager's flags; the screen
// saver's Inhibit takes no flags.
constexpr quint32 kIdleFlag = 8;
// inhibit() tries them from left to right and stops at the first that grants the request.
constexpr Service kOrder[] = {Service::Portal, Service::ScreenSaver, Service::SessionManager};
const QString kApplication = QStringLiteral("Marlune");
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kSessionManager = QStringLiteral("org.gnome.SessionManager");
const QString kSessionManagerPath = QStringLiteral("/org/gnome/SessionManager");

QDBusMessage inhibitCall(Service service, const QString& reason) {
    switch (service) {
    case Service::Portal: {
        QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath,
                                                           QStringLiteral("org.freedesktop.portal.Inhibit"),
                                                           QStringLiteral("Inhibit"));
        QVariantMap options;
        options.insert(QStringLiteral("reason"), reason);
        // The portal makes the token part of an object path, which allows just letters, digits and
        // underscores. Id128 writes the UUID as 32 hex digits without braces or dashes, so it
        // fits.
        options.insert(QStringLiteral("handle_token"),
                       QStringLiteral("marlune") + QUuid::createUuid().toString(QUuid::Id128));
        call << QString() << kIdleFlag << options;
        return call;
    }
    case Service::ScreenSaver: {
        QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver,
                                                           QStringLiteral("Inhibit"));
        call << kApplication << reason;
        return call;
    }
    case Service::SessionManager:
        break;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kSessionManager, kSessionManagerPath, kSessionManager,
                                                       QStringLiteral("Inhibit"));
    // The casts and types matter, as D-Bus matches the signature: a plain 0 would be sent as a
    // signed integer. This 0 stands for no window.
    call << kApplication << quint32(0) << reason << kIdleFlag;
    return call;
}

// The inhibition an answer describes; none when the answer is not the one the service promises.
std::optional<DisplaySleep::Inhibition> inhibitionOf(Service service, const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    const QVariant value = reply.arguments().constFirst();
    DisplaySleep::Inhibition inhibition;
    inhibition.service = service;
    // The portal answers with the path of a request object, the other two with an unsigned number,
    // so each form is checked by type before it is used.
    if (service == Service::Portal) {
        if (value.userType() != qMetaTypeId<QDBusObjectPath>())
            return std::nullopt;
        inhibition.request = value.value<QDBusObjectPath>().path();
        // The root path is a valid object path but names no request that could be closed later.
        if (inhibition.request.isEmpty() || inhibition.request == QLatin1String("/"))
            return std::nullopt;
        return inhibition;
    }
    if (value.userType() != QMetaType::UInt)
        return std::nullopt;
    // Any number is accepted, 0 included, so the cookie's value cannot serve as a test for whether
    // something is held.
    inhibition.cookie = value.toUInt();
    return inhibition;
}

const char* nameOf(Service service) {
    switch (service) {
    case Service::Portal:
        return "portal";
    case Service::ScreenSaver:
        return "screen saver";
    case Service::SessionManager:
        break;
    }
    return "session manager";
}

} // namespace

DBusDisplaySleep::DBusDisplaySleep(QDBusConnection bus) : m_bus(std::move(bus)) {
}

// True for errors that mean nobody answered for this service, so that the next may be asked. Any
// other error, such as AccessDenied, is a decision by a service that is there, and inhibit() ends
// with it.
bool DBusDisplaySleep::tryNext(const QString& errorName) {
    static const QStringList absent{
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
        QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
    };
    return absent.contains(errorName);
}

// The reason is taken by value because the coroutine uses it again after each wait, when a
// caller's string might be gone. Each service has its own time-out, so the waits can add up.
QCoro::Task<DisplaySleep::Held> DBusDisplaySleep::inhibit(QString reason) {
    bool answered = false; // a service was there and said something
    for (const Service service : kOrder) {
        QDBusPendingCall pending = m_bus.asyncCall(inhibitCall(service, reason), kCallTimeoutMs);
        const QDBusMessage reply = co_await pending;
        if (reply.type() == QDBusMessage::ErrorMessage) {
            qCInfo(lcApp) << "Keep-awake through the" << nameOf(service) << "refused:" << reply.errorName();
            if (tryNext(reply.errorName()))
                continue;
            co_return Refusal{Refusal::Reason::Refused};
        }
        if (const std::optional<Inhibition> held = inhibitionOf(service, reply))
            co_return *held;
        answered = true;
        qCInfo(lcApp) << "Keep-awake through the" << nameOf(service) << "gave an answer of another form";
    }
    // Reached when no service granted or plainly refused. If all three are unknown the result is
    // NoService; if one of them replied in an unexpected form it is Refused.
    co_return Refusal{answered ? Refusal::Reason::Refused : Refusal::Reason::NoService};
}

QDBusMessage DBusDisplaySleep::releaseCall(const Inhibition& inhibition) const {
    switch (inhibition.service) {
    case Service::Portal:
        // The portal has no cookie: the inhibition ends by calling Close on the request object
        // itself, so the stored path is the address of the call.
        return QDBusMessage::createMethodCall(kPortal, inhibition.request,
                                              QStringLiteral("org.freedesktop.portal.Request"),
                                              QStringLiteral("Close"));
    case Service::ScreenSaver: {
        QDBusMessage call = QDBusMessage::createMethodCall(kScreenSaver, kScreenSaverPath, kScreenSaver,
                                                           QStringLiteral("UnInhibit"));
        call << inhibition.cookie;
        return call;
    }
    case Service::SessionManager:
        break;
    }
    // The method is spelled Uninhibit here but UnInhibit for the screen saver; D-Bus names are
    // case-sensitive, so the two must not be unified.
    QDBusMessage call = QDBusMessage::createMethodCall(kSessionManager, kSessionManagerPath, kSessionManager,
                                                       QStringLiteral("Uninhibit"));
    call << inhibition.cookie;
    return call;
}

// False covers an error as well as a time-out. Nothing is retried here.
QCoro::Task<bool> DBusDisplaySleep::release(Inhibition inhibition) {
    QDBusPendingCall pending = m_bus.asyncCall(releaseCall(inhibition), kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCWarning(lcApp) << "Keep-awake release through the" << nameOf(inhibition.service)
                         << "failed:" << reply.errorName();
        co_return false;
    }
    co_return true;
}

void DBusDisplaySleep::releaseNow(const Inhibition& inhibition) {
    QDBusMessage call = releaseCall(inhibition);
    // A service that is not running holds no inhibition, so it is not started just to be told of a
    // release.
    call.setAutoStartService(false);
    // Sent without waiting for a reply, so a failure goes unnoticed and no event loop is needed to
    // finish the call.
    m_bus.send(call);
}
