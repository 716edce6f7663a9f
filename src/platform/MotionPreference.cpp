#include "platform/MotionPreference.h"

#include "platform/Log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGnomeGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeKey = QStringLiteral("enable-animations");
const QString kKdeGroup = QStringLiteral("org.kde.kdeglobals.KDE");
const QString kKdeKey = QStringLiteral("AnimationDurationFactor");
constexpr int kPortalTimeoutMs = 2000;

// The portal wraps the value in one or two variants depending on its version.
QVariant unwrap(QVariant value) {
    for (int i = 0; i < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++i)
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

} // namespace

MotionPreference& MotionPreference::shared() {
    static MotionPreference* instance = [] {
        auto* preference = new MotionPreference(QCoreApplication::instance());
        preference->watchPortal();
        return preference;
    }();
    return *instance;
}

MotionPreference::MotionPreference(QObject* parent) : QObject(parent) {}

void MotionPreference::setReduceMotion(bool reduce) {
    m_pinned = true;
    publish(reduce);
}

void MotionPreference::publish(bool reduce) {
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    emit reduceMotionChanged(reduce);
}

void MotionPreference::watchPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QDBusMessage)));
    readPortal(kGnomeGroup, kGnomeKey);
    readPortal(kKdeGroup, kKdeKey);
}

void MotionPreference::readPortal(const QString& group, const QString& key) {
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                                       QStringLiteral("Read"));
    call << group << key;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kPortalTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, group, key] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (reply.isError())
            return; // no portal, or this desktop has no such setting: keep full motion
        applyDesktopValue(group, key, reply.value().variant());
    });
}

void MotionPreference::onSettingChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    if (args.size() != 3)
        return;
    const QString group = args[0].toString();
    const QString key = args[1].toString();
    if ((group == kGnomeGroup && key == kGnomeKey) || (group == kKdeGroup && key == kKdeKey))
        applyDesktopValue(group, key, args[2]);
}

void MotionPreference::applyDesktopValue(const QString& group, const QString& key, const QVariant& raw) {
    if (m_pinned)
        return;
    const QVariant value = unwrap(raw);
    bool reduce = false;
    if (group == kGnomeGroup && key == kGnomeKey) {
        if (value.typeId() != QMetaType::Bool)
            return;
        reduce = !value.toBool();
    } else {
        bool ok = false;
        const double factor = value.toDouble(&ok);
        if (!ok)
            return;
        reduce = factor <= 0.0; // KDE's "instant" animation speed
    }
    qCDebug(lcApp) << "Reduced motion from the desktop:" << reduce;
    publish(reduce);
}
