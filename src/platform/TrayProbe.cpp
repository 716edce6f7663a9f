/*
 * Holds a verdict drawn from tray facts already gathered, a blocking D-Bus question that can
 * supply one of those facts, and a table of settings commands per desktop. The functions keep no
 * state between calls. An unanswered question stays distinct from a plain no all the way to the
 * verdict.
 */
#include "platform/TrayProbe.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

TrayVisibility decideTrayVisibility(const TrayFacts& facts) {
    const bool hostFound = facts.notifierHost.value_or(false) || facts.xembedTray.value_or(false);
    if (facts.trayAvailable && hostFound) {
        // The tray is there but a fullscreen window covers the panel that holds it.
        return facts.fullscreen ? TrayVisibility::TemporarilyHidden : TrayVisibility::Visible;
    }
    // An absent answer counted as no above, so it is told apart here. With a tray reported,
    // notifierHost false and xembedTray absent give Unavailable; both false give Hidden.
    const bool everyAnswerKnown = facts.notifierHost.has_value() && facts.xembedTray.has_value();
    if (!facts.trayAvailable || everyAnswerKnown)
        return TrayVisibility::Hidden;
    return TrayVisibility::Unavailable; // Qt sees a tray but the host could not be confirmed
}

std::optional<bool> statusNotifierHostRegistered(int timeoutMs) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false; // no session bus: no StatusNotifier host can exist
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher")
        << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QString name = reply.errorName();
        // Nobody owns the watcher's name, which is a definite no. Other errors, a timeout among
        // them, leave the question open.
        if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return false;
        return std::nullopt;
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    // Properties.Get wraps its result in a variant. An argument of another type unwraps to an
    // invalid QVariant, which the type check below turns into no answer.
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

QList<QStringList> traySettingsCandidates(const QString& currentDesktop) {
    const QStringList desktops = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // The first recognised entry wins: "ubuntu:GNOME" skips ubuntu and returns the GNOME commands.
    // Each inner list is a program followed by its arguments.
    for (const QString& raw : desktops) {
        const QString desktop = raw.trimmed().toLower();
        if (desktop == QLatin1String("kde"))
            return {{"systemsettings"}, {"systemsettings5"}};
        if (desktop == QLatin1String("gnome") || desktop == QLatin1String("unity"))
            return {{"gnome-extensions-app"}, {"gnome-control-center"}};
        if (desktop == QLatin1String("xfce"))
            return {{"xfce4-panel", "--preferences"}};
        if (desktop == QLatin1String("x-cinnamon") || desktop == QLatin1String("cinnamon"))
            return {{"cinnamon-settings", "applets"}};
        if (desktop == QLatin1String("lxqt"))
            return {{"lxqt-config"}};
        if (desktop == QLatin1String("budgie"))
            return {{"budgie-desktop-settings"}};
    }
    return {};
}
