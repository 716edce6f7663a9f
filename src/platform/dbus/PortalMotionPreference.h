#pragma once

#include "platform/MotionPreference.h"

class SettingsPortal;

// GNOME's enable-animations and KDE's AnimationDurationFactor, read through the settings portal asynchronously
// and followed on change. Without a portal, or on a desktop without the setting, motion stays full.
class PortalMotionPreference final : public MotionPreference {
    Q_OBJECT
public:
    explicit PortalMotionPreference(SettingsPortal& portal, QObject* parent = nullptr);

private:
    void applyDesktopValue(const QString& group, const QString& key, const QVariant& value);
};
