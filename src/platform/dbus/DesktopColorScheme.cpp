/*
 * Turns the portal's color-scheme setting into a Preference. The constructor subscribes to changes
 * and then asks for the current value; both paths end in received(), which filters and converts
 * the value and signals only a real change.
 */
#include "platform/dbus/DesktopColorScheme.h"

#include "platform/Log.h"
#include "platform/dbus/SettingsPortal.h"

namespace {
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
} // namespace

DesktopColorScheme::DesktopColorScheme(QObject* parent) : QObject(parent) {
    SettingsPortal& portal = SettingsPortal::shared();
    connect(&portal, &SettingsPortal::settingChanged, this, &DesktopColorScheme::received);
    portal.read(kAppearance, kColorScheme, this, [this](const QVariant& value) {
        if (value.isValid())
            received(kAppearance, kColorScheme, value);
        else
            qCDebug(lcApp) << "Desktop colour scheme unavailable";
        // Sent after received(), so a listener to ready() already finds the preference that was
        // read.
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

void DesktopColorScheme::received(const QString& ns, const QString& key, const QVariant& value) {
    if (ns != kAppearance || key != kColorScheme)
        return;
    // A value that is not a number counts as NoPreference, so once a value for this key has
    // arrived the preference is no longer Unknown.
    bool ok = false;
    const uint number = value.toUInt(&ok);
    const Preference next = ok ? fromPortal(number) : Preference::NoPreference;
    if (next == m_preference)
        return;
    m_preference = next;
    emit preferenceChanged();
}
