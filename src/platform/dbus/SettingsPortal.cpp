/*
 * Reads desktop settings over the session bus and passes on their changes, without blocking a
 * caller. One shared object subscribes to the change signal through a helper QObject, which
 * re-emits well-formed messages as the owner's signal. A read goes out as a pending call with a
 * watcher that is a child of the shared object. Both paths send the value through unwrap(), so a
 * reader and a listener see it in the same form.
 */
#include "platform/dbus/SettingsPortal.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPointer>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
constexpr int kReadTimeoutMs = 2000;

// "Read" wraps the value in one more variant than the change signal does, and versions differ; take off all.
QVariant unwrap(QVariant value) {
    // A value that is not a QDBusVariant passes unchanged. A 1 inside two variants takes two
    // rounds to come out, and the third test ends the loop; beyond four layers the rest stays on.
    for (int depth = 0; depth < 4 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

} // namespace

// QtDBus connects a signal only to a slot taking D-Bus types; kept out of the header.
class SettingsPortalReceiver : public QObject {
    Q_OBJECT
public:
    explicit SettingsPortalReceiver(SettingsPortal* owner) : QObject(owner), m_owner(owner) {}
public slots:
    void settingChanged(const QDBusMessage& message) {
        const QList<QVariant> args = message.arguments();
        // Group, key and value, in that order; a message with another number of arguments is
        // dropped.
        if (args.size() == 3)
            emit m_owner->settingChanged(args[0].toString(), args[1].toString(), unwrap(args[2]));
    }

private:
    SettingsPortal* m_owner;
};

SettingsPortal& SettingsPortal::shared() {
    // Built at the first call, so the QCoreApplication must exist by then to become its parent.
    static SettingsPortal* instance = new SettingsPortal(QCoreApplication::instance());
    return *instance;
}

SettingsPortal::SettingsPortal(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"),
                    new SettingsPortalReceiver(this), SLOT(settingChanged(QDBusMessage)));
}

void SettingsPortal::read(const QString& group, const QString& key, QObject* context,
                          std::function<void(QVariant)> done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Queued, so that done runs after read() has returned, just as it does when a call is
        // sent.
        QMetaObject::invokeMethod(
            context, [done = std::move(done)] { done(QVariant()); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << group << key;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kReadTimeoutMs), this);
    // The watcher belongs to this object, not to context, so context may be gone when the reply
    // comes.
    QPointer<QObject> guard(context);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [guard, done = std::move(done)](QDBusPendingCallWatcher* w) {
                // Comes before the early return so that the watcher is freed on both paths;
                // deferred because its own signal is still being emitted.
                w->deleteLater();
                if (!guard)
                    return;
                const QDBusMessage reply = w->reply();
                // A timeout arrives as an error message too, and so ends as the invalid QVariant.
                done(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                         ? unwrap(reply.arguments().constFirst())
                         : QVariant());
            });
}

#include "SettingsPortal.moc"
