#include "relay/RelaySettings.h"

#include "codex/CodexJson.h"

std::optional<qint64> RelayVersionSetting::value(const Defaults& defaults) const {
    if (!defaults.contains(m_key))
        return 0;
    qint64 version = 0;
    if (JsonFieldReader::checkInteger(defaults.value(m_key), m_key, &version))
        return std::nullopt;
    return version;
}

void RelayVersionSetting::set(qint64 version, Defaults& defaults) const {
    // A QJsonValue made from qint64 keeps all 64 bits in the file; a double would lose those above 2^53.
    defaults.setValue(m_key, QJsonValue(version));
}
