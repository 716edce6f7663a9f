#pragma once

#include "ui/SettingsPage.h"

class QVBoxLayout;
class RelayClient;
class SettingsGroup;

// The phone-link tab's page. Linking a phone is announced, not yet available: the page explains it with its
// controls disabled or marked as coming. While the stored login carries a device registration (the older
// task-state sync), a section says so and leads to the account tab, where logging out stops it. Its controls
// are named "mobile-…": the switch remote-access, the registration section's button account, the disclosures
// scope and notifications.
class MobileSettings : public SettingsPage {
    Q_OBJECT
public:
    // relay null: RelayClient::shared().
    explicit MobileSettings(Defaults& defaults, RelayClient* relay = nullptr, QWidget* parent = nullptr);

private:
    SettingsGroup* desktopSection();
    SettingsGroup* legacySection();
    SettingsGroup* phonesSection();
    SettingsGroup* accessSection();
    QWidget* disclosureText(const QString& first, const QString& second);
    void syncLegacy();

    RelayClient& m_relay;
    QVBoxLayout* m_stack = nullptr;
    SettingsGroup* m_legacy = nullptr;
};
