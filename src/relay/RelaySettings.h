#pragma once

#include "platform/SettingValue.h"

#include <QJsonValue>
#include <QString>

#include <optional>

namespace Setting {
// The relay endpoint, read once when the client is made; nothing in the app writes it.
inline const SettingValue<QString> relayEndpoint{"relayEndpoint", QStringLiteral("http://127.0.0.1:8787")};
// Set by a local logout that removes the stored item; while true the stored session is never read.
inline const SettingValue<bool> relayLocalLogout{"relayLocalLogout", false};
} // namespace Setting

// The last version the service returned for one device, under "relayVersion." + the device id encoded as a
// URL path segment (RelayClient::pathSegment), so an id cannot reach into another key's name.
class RelayVersionSetting {
public:
    explicit RelayVersionSetting(const QString& encodedDevice)
        : m_key(QStringLiteral("relayVersion.") + encodedDevice) {}

    const QString& key() const { return m_key; }
    // 0 when absent; nothing when the stored value is not a whole number within 64 bits.
    std::optional<qint64> value(const Defaults& defaults = Defaults::standard()) const;
    // The stored value as it is, for saying what is wrong with it.
    QJsonValue raw(const Defaults& defaults = Defaults::standard()) const { return defaults.value(m_key); }
    void set(qint64 version, Defaults& defaults = Defaults::standard()) const;

private:
    QString m_key;
};
