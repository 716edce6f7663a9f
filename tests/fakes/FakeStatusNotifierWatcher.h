#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QTimer>

#include <atomic>

// Stands in for the desktop's StatusNotifierWatcher: answers the property with a set value, at once or late,
// or never answers.
class FakeStatusNotifierWatcher final : public QDBusVirtualObject {
public:
    QVariant value;
    bool silent = false;
    int lateMs = 0; // when set, answers only this long after the question
    std::atomic<int> lateAnswers{0};

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (silent)
            return true;
        if (message.member() != QLatin1String("Get") ||
            message.arguments().value(1).toString() != QLatin1String("IsStatusNotifierHostRegistered"))
            return false;
        const QDBusMessage reply = message.createReply(QVariant::fromValue(QDBusVariant(value)));
        if (lateMs <= 0) {
            connection.send(reply);
            return true;
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, bus = connection, reply, delay = lateMs] {
                QTimer::singleShot(delay, QCoreApplication::instance(), [this, bus, reply] {
                    bus.send(reply);
                    ++lateAnswers;
                });
            },
            Qt::QueuedConnection);
        return true;
    }
};
