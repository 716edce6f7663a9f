#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

// Stands in for the desktop's StatusNotifierWatcher: answers the property with a set value, or never answers.
class FakeStatusNotifierWatcher final : public QDBusVirtualObject {
public:
    QVariant value;
    bool silent = false;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (silent)
            return true;
        if (message.member() != QLatin1String("Get") ||
            message.arguments().value(1).toString() != QLatin1String("IsStatusNotifierHostRegistered"))
            return false;
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
        return true;
    }
};
