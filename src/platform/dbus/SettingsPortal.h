#pragma once

#include <QObject>
#include <QVariant>

#include <functional>

// The XDG settings portal (org.freedesktop.portal.Settings on the session bus): asynchronous reads and its
// change signal, with the portal's variant wrapping taken off. Without a portal every read answers an
// invalid QVariant.
class SettingsPortal : public QObject {
    Q_OBJECT
public:
    static SettingsPortal& shared();

    // done runs on this object's thread, once, with the value or an invalid QVariant; not after context is
    // gone.
    void read(const QString& group, const QString& key, QObject* context, std::function<void(QVariant)> done);

signals:
    void settingChanged(const QString& group, const QString& key, const QVariant& value);

private:
    explicit SettingsPortal(QObject* parent = nullptr);
};
