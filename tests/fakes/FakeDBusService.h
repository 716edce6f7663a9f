#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>

#include <functional>
#include <optional>

// A service object on a bus (and everything under its path) for tests: it records every call and answers with
// what the test's function makes of it; no answer at all when the function gives none.
class FakeDBusService final : public QDBusVirtualObject {
public:
    using Answer = std::function<std::optional<QDBusMessage>(const QDBusMessage& call)>;

    explicit FakeDBusService(Answer answer = {}) : m_answer(std::move(answer)) {}

    // The calls seen, as "Interface.Member" (the path and arguments in callsMade).
    QStringList members() const {
        QStringList names;
        for (const QDBusMessage& call : calls)
            names << call.interface() + QLatin1Char('.') + call.member();
        return names;
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls << message;
        if (m_answer) {
            if (const std::optional<QDBusMessage> reply = m_answer(message))
                connection.send(*reply);
        } else {
            connection.send(message.createReply());
        }
        return true;
    }

    QList<QDBusMessage> calls;

private:
    Answer m_answer;
};

// A connection of its own on the session bus holding services, so that they have an owner other than the code
// under test; its names are given up and the connection closed when it goes.
class FakeBusPeer {
public:
    explicit FakeBusPeer(const QString& name)
        : m_name(name), m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)) {}
    ~FakeBusPeer() {
        for (const QString& service : m_services)
            m_bus.unregisterService(service);
        QDBusConnection::disconnectFromBus(m_name);
    }
    FakeBusPeer(const FakeBusPeer&) = delete;
    FakeBusPeer& operator=(const FakeBusPeer&) = delete;

    // Serves object at path (and below it) under the bus name service.
    bool serve(const QString& service, const QString& path, FakeDBusService* object) {
        if (!m_bus.registerVirtualObject(path, object, QDBusConnection::SubPath) ||
            !m_bus.registerService(service))
            return false;
        m_services << service;
        return true;
    }
    QDBusConnection& bus() { return m_bus; }

private:
    QString m_name;
    QDBusConnection m_bus;
    QStringList m_services;
};
