#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMutex>
#include <QPair>
#include <QVariant>

// The desktop settings portal (org.freedesktop.portal.Settings) on the test's private session bus. It runs on
// a connection of its own, so the app's session-bus connection reaches it as it would reach
// xdg-desktop-portal. "Read" answers the value wrapped twice, as older portals do, and NotFound for a setting
// it does not hold.
class FakeSettingsPortal final : public QDBusVirtualObject {
public:
    explicit FakeSettingsPortal(QString connectionName = QStringLiteral("fake-settings-portal"));
    ~FakeSettingsPortal() override;

    // The object and the portal's service name are registered.
    bool isServing() const { return m_serving; }

    // What "Read" answers from now on.
    void setValue(const QString& group, const QString& key, const QVariant& value);
    // Sends SettingChanged without changing what "Read" answers.
    bool announce(const QString& group, const QString& key, const QVariant& value);
    // Both: the desktop changed a setting.
    bool change(const QString& group, const QString& key, const QVariant& value);

    QString introspect(const QString& path) const override;
    // Called on QtDBus's own thread.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_serving = false;
    QMutex m_mutex;
    QHash<QPair<QString, QString>, QVariant> m_values;
};
