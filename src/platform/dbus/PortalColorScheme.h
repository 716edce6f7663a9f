#pragma once

#include "platform/DesktopColorScheme.h"

class SettingsPortal;

// The colour scheme as the XDG settings portal (org.freedesktop.portal.Settings on the session bus) reports it,
// following the portal's change signal. Without a portal the preference stays unknown.
class PortalColorScheme final : public DesktopColorScheme {
    Q_OBJECT
public:
    explicit PortalColorScheme(SettingsPortal& portal, QObject* parent = nullptr);

    // Maps the portal's "color-scheme" value (1 dark, 2 light, else none).
    static Preference fromPortal(uint value);

private:
    void received(const QString& ns, const QString& key, const QVariant& value);
};
