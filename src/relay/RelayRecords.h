#pragma once

#include "codex/CodexError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// The records exchanged with the relay service and kept in the keychain. Decoding is strict: a required
// field must be present with its JSON type, an optional one may be absent or null, a 64-bit integer must
// be a whole number within range, unknown keys are ignored. Encoders write every field under its name and
// leave an absent optional field out.

// The stored relay login: the data of the keychain item. Never logged: it holds the bearer token.
struct RelaySession {
    QString token;
    QString email;
    qint64 expires = 0; // Unix seconds; expired when expires <= the current Unix second
    std::optional<QString> device;
    QString endpoint; // compared as exact text with the configured endpoint

    static CodexResult<RelaySession> fromJson(const QJsonValue& value,
                                              const QString& path = QStringLiteral("RelaySession"));
    static CodexResult<RelaySession> fromJsonBytes(const QByteArray& bytes);
    QByteArray toJson() const;
    bool operator==(const RelaySession&) const = default;
};

struct RelayEntry {
    QString id;
    QString kind;
    qint64 at = 0;
    qint64 amountMicroCNY = 0;
    std::optional<qint64> inputTokens;
    std::optional<qint64> outputTokens;
    std::optional<qint64> freeTokens;
    std::optional<QString> priceVersion;

    static CodexResult<RelayEntry> fromJson(const QJsonValue& value,
                                            const QString& path = QStringLiteral("RelayEntry"));
    bool operator==(const RelayEntry&) const = default;
};

struct RelayOrder {
    QString id;
    QString state;
    qint64 created = 0;
    qint64 amountMicroCNY = 0;
    qint64 unusedMicroCNY = 0;

    static CodexResult<RelayOrder> fromJson(const QJsonValue& value,
                                            const QString& path = QStringLiteral("RelayOrder"));
    bool operator==(const RelayOrder&) const = default;
};

// The answer of GET "v1/account".
struct RelayAccount {
    QString email;
    qint64 freeTokens = 0;
    qint64 balanceMicroCNY = 0;
    bool localTest = false;
    std::optional<qint64> resetsAt;
    std::optional<QList<RelayEntry>> ledger;
    std::optional<QList<RelayOrder>> orders;

    static CodexResult<RelayAccount> fromJson(const QJsonValue& value,
                                              const QString& path = QStringLiteral("RelayAccount"));
    bool operator==(const RelayAccount&) const = default;
};

// A task entry of a device; the desktop publisher sends its entries with exactly these keys.
struct RelayTask {
    QString id;
    QString name;
    QString project;
    QString state;
    qint64 updated = 0;

    static CodexResult<RelayTask> fromJson(const QJsonValue& value,
                                           const QString& path = QStringLiteral("RelayTask"));
    // Always the five keys: the entry as a request body carries it.
    QJsonObject toJson() const;
    bool operator==(const RelayTask&) const = default;
};

// A device of the account; GET "v1/devices" answers a list of them.
struct RelayDevice {
    QString id;
    QString name;
    QString platform;
    QString role; // the desktop publisher requires exactly "desktop"
    qint64 seen = 0;
    qint64 version = 0;
    std::optional<QList<RelayTask>> tasks;
    std::optional<bool> controlReady;

    static CodexResult<RelayDevice> fromJson(const QJsonValue& value,
                                             const QString& path = QStringLiteral("RelayDevice"));
    bool operator==(const RelayDevice&) const = default;
};

// The service's generic acknowledgement (the answer of POST "v1/auth/logout"). A logout counts as
// confirmed only when ok is present and true.
struct RelayOK {
    std::optional<bool> ok;
    std::optional<bool> sent;
    std::optional<bool> localTest;
    std::optional<bool> configured;

    static CodexResult<RelayOK> fromJson(const QJsonValue& value, const QString& path = QStringLiteral("OK"));
    bool operator==(const RelayOK&) const = default;
};

// The answer of the desktop-state PUT: the version the service keeps.
struct RelayPublished {
    qint64 version = 0;

    static CodexResult<RelayPublished> fromJson(const QJsonValue& value,
                                                const QString& path = QStringLiteral("Published"));
};
