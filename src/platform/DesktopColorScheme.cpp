#include "platform/DesktopColorScheme.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
constexpr int kReadTimeoutMs = 3000;

// "Read" wraps the value in one more variant than "ReadOne"; accept either.
QVariant unwrap(QVariant value) {
    for (int depth = 0; depth < 4 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

} // namespace

// Receives the portal's change signal; QtDBus needs a slot with D-Bus types, kept out of the header.
class DesktopColorSchemeReceiver : public QObject {
    Q_OBJECT
public:
    explicit DesktopColorSchemeReceiver(DesktopColorScheme* owner) : QObject(owner), m_owner(owner) {}
public slots:
    void settingChanged(const QDBusMessage& message) {
        const QList<QVariant> args = message.arguments();
        if (args.size() == 3)
            m_owner->received(args[0].toString(), args[1].toString(), args[2]);
    }

private:
    DesktopColorScheme* m_owner;
};

DesktopColorScheme::DesktopColorScheme(QObject* parent) : QObject(parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(this, &DesktopColorScheme::ready, Qt::QueuedConnection);
        return;
    }
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), new DesktopColorSchemeReceiver(this),
                SLOT(settingChanged(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    call << kAppearance << kColorScheme;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kReadTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            received(kAppearance, kColorScheme, reply.arguments().constFirst());
        else
            qCDebug(lcApp) << "Desktop colour scheme unavailable:" << reply.errorName();
        emit ready();
    });
}

DesktopColorScheme::~DesktopColorScheme() = default;

DesktopColorScheme::Preference DesktopColorScheme::fromPortal(uint value) {
    switch (value) {
    case 1:
        return Preference::Dark;
    case 2:
        return Preference::Light;
    default:
        return Preference::NoPreference;
    }
}

void DesktopColorScheme::received(const QString& ns, const QString& key, const QVariant& raw) {
    if (ns != kAppearance || key != kColorScheme)
        return;
    const QVariant value = unwrap(raw);
    bool ok = false;
    const uint number = value.toUInt(&ok);
    const Preference next = ok ? fromPortal(number) : Preference::NoPreference;
    if (next == m_preference)
        return;
    m_preference = next;
    emit preferenceChanged();
}

#include "DesktopColorScheme.moc"
