/*
 * Publishes whether motion should be reduced, from two desktop settings that say it in opposite
 * terms and different types. Both are read once at construction and followed through the change
 * signal, and neither takes precedence over the other.
 */
#include "platform/dbus/PortalMotionPreference.h"

#include "platform/Log.h"
#include "platform/dbus/SettingsPortal.h"

namespace {
const QString kGnomeGroup = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeKey = QStringLiteral("enable-animations");
const QString kKdeGroup = QStringLiteral("org.kde.kdeglobals.KDE");
const QString kKdeKey = QStringLiteral("AnimationDurationFactor");
} // namespace

PortalMotionPreference::PortalMotionPreference(SettingsPortal& portal, QObject* parent)
    : MotionPreference(parent) {
    connect(&portal, &SettingsPortal::settingChanged, this,
            [this](const QString& group, const QString& key, const QVariant& value) {
                if ((group == kGnomeGroup && key == kGnomeKey) || (group == kKdeGroup && key == kKdeKey))
                    applyDesktopValue(group, key, value);
            });
    // Both pairs are asked for, whichever desktop runs. The callback holds copies of group and
    // key, since this list is gone by the time a later answer arrives.
    for (const auto& [group, key] : {std::pair{kGnomeGroup, kGnomeKey}, std::pair{kKdeGroup, kKdeKey}}) {
        // No portal, or a desktop without the setting: keep full motion.
        portal.read(group, key, this, [this, group, key](const QVariant& value) {
            if (value.isValid())
                applyDesktopValue(group, key, value);
        });
    }
}

void PortalMotionPreference::applyDesktopValue(const QString& group, const QString& key,
                                               const QVariant& value) {
    bool reduce = false;
    if (group == kGnomeGroup && key == kGnomeKey) {
        // Only a real bool counts: toBool would also read a number 0 as animations off.
        if (value.typeId() != QMetaType::Bool)
            return;
        reduce = !value.toBool();
    } else {
        bool ok = false;
        // Numeric text converts as well, so "0" and 0.0 both reduce motion while 0.5 keeps it.
        const double factor = value.toDouble(&ok);
        if (!ok)
            return;
        reduce = factor <= 0.0; // KDE's "instant" animation speed
    }
    qCDebug(lcApp) << "Reduced motion from the desktop:" << reduce;
    publish(reduce);
}
