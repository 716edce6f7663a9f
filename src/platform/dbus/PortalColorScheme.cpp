/*
 * Turns the settings portal's colour scheme into a published preference. The first value comes
 * from one read and later ones from the change signal; both pass through the same filter and
 * mapping.
 */
#include "platform/dbus/PortalColorScheme.h"

#include "platform/Log.h"
#include "platform/dbus/SettingsPortal.h"

namespace {
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
} // namespace

PortalColorScheme::PortalColorScheme(SettingsPortal& portal, QObject* parent) : DesktopColorScheme(parent) {
    connect(&portal, &SettingsPortal::settingChanged, this, &PortalColorScheme::received);
    portal.read(kAppearance, kColorScheme, this, [this](const QVariant& value) {
        if (value.isValid())
            received(kAppearance, kColorScheme, value);
        else
            qCDebug(lcApp) << "Desktop colour scheme unavailable";
        // Emitted for an invalid answer too, so whoever waits for it goes on when there is no
        // value.
        emit ready();
    });
}

DesktopColorScheme::Preference PortalColorScheme::fromPortal(uint value) {
    switch (value) {
    case 1:
        return Preference::Dark;
    case 2:
        return Preference::Light;
    default:
        return Preference::NoPreference;
    }
}

void PortalColorScheme::received(const QString& ns, const QString& key, const QVariant& value) {
    if (ns != kAppearance || key != kColorScheme)
        return;
    bool ok = false;
    const uint number = value.toUInt(&ok);
    // A value that does not convert to a number publishes NoPreference instead of leaving the last
    // preference in place.
    publish(ok ? fromPortal(number) : Preference::NoPreference);
}
