#pragma once

#include "ui/SettingsPage.h"

#include <QList>

class QAbstractButton;
class QVBoxLayout;
class RelayClient;
class SettingsDisclosure;
class SettingsGroup;

// The phone-link tab's page. Linking a phone is announced, not yet available: the page explains it with its
// controls disabled or marked as coming. While the stored login carries a device registration (the older
// task-state sync), a section says so and leads to the account tab, where logging out stops it.
class MobileSettings : public SettingsPage {
    Q_OBJECT
public:
    // relay null: RelayClient::shared().
    explicit MobileSettings(Defaults& defaults, RelayClient* relay = nullptr, QWidget* parent = nullptr);

    // The sections shown, in order.
    QList<SettingsGroup*> sections() const;
    QAbstractButton* remoteAccessSwitch() const { return m_remote; }
    // "账号设置" of the device-registration section; null while that section is not shown.
    QAbstractButton* accountButton() const { return m_account; }
    SettingsDisclosure* scopeDisclosure() const { return m_scope; }
    SettingsDisclosure* notificationsDisclosure() const { return m_notifications; }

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
    QAbstractButton* m_remote = nullptr;
    QAbstractButton* m_account = nullptr;
    SettingsDisclosure* m_scope = nullptr;
    SettingsDisclosure* m_notifications = nullptr;
};
