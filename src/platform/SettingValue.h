#pragma once

#include "platform/Defaults.h"
#include "platform/SettingKeys.h"
#include "platform/WholeNumber.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>

// One setting: its key and default, declared once in the lowest layer that reads it (every setting enters its
// key in SettingKeys, where a key declared twice shows), and read or written with its type. A stored value of
// another JSON type reads as the default (the file is the user's to edit).
//
//     inline const SettingValue<bool> kHideInFullscreen{"hideInFullscreen", true};
//     if (kHideInFullscreen.value(defaults)) …
//
// A setting the app only remembers for the user (which tab was shown, when it last looked) is declared with
// Defaults::Worth::Remembered: a failed write of it alone is no unsaved work.
//
// A QJsonValue setting reads the stored value whatever its shape (for migrating old records).
// Records kept as byte data (followed topics, reminders) use SettingData, which has no default: absent is
// absent, and a value of the wrong type is reported as such so the store can keep it untouched.
template <typename T> class SettingValue {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, qint64> ||
                      std::is_same_v<T, QString> || std::is_same_v<T, QStringList> ||
                      std::is_same_v<T, QJsonValue>,
                  "settings are bool, double, qint64, QString, QStringList or a raw QJsonValue");

public:
    SettingValue(const char* key, T fallback, Defaults::Worth worth = Defaults::Worth::Change)
        : m_key(QString::fromLatin1(key)), m_default(std::move(fallback)), m_worth(worth) {
        SettingKeys::add(m_key, this);
    }

    const QString& key() const { return m_key; }

    // The stored value when it has this type, else nothing.
    std::optional<T> stored(const Defaults& defaults = Defaults::standard()) const {
        if constexpr (std::is_same_v<T, bool>)
            return defaults.boolValue(m_key);
        else if constexpr (std::is_same_v<T, double>)
            return defaults.numberValue(m_key);
        else if constexpr (std::is_same_v<T, qint64>) {
            const std::optional<double> number = defaults.numberValue(m_key);
            // Only whole numbers inside the exactly representable range count; anything else is not this type.
            return number ? wholeNumber(*number) : std::nullopt;
        } else if constexpr (std::is_same_v<T, QString>)
            return defaults.stringValue(m_key);
        else if constexpr (std::is_same_v<T, QStringList>)
            return defaults.stringListValue(m_key);
        else {
            const QJsonValue raw = defaults.value(m_key);
            return raw.isUndefined() ? std::nullopt : std::optional<QJsonValue>(raw);
        }
    }

    T value(const Defaults& defaults = Defaults::standard()) const {
        return stored(defaults).value_or(m_default);
    }

    // False when the defaults refuse the value for its size.
    bool set(const T& value, Defaults& defaults = Defaults::standard()) const {
        if constexpr (std::is_same_v<T, QStringList>)
            return defaults.setValue(m_key, QJsonArray::fromStringList(value), m_worth);
        else if constexpr (std::is_same_v<T, qint64>)
            return defaults.setValue(m_key, QJsonValue(static_cast<double>(value)), m_worth);
        else
            return defaults.setValue(m_key, QJsonValue(value), m_worth);
    }

    void remove(Defaults& defaults = Defaults::standard()) const { defaults.remove(m_key, m_worth); }
    bool isSet(const Defaults& defaults = Defaults::standard()) const { return defaults.contains(m_key); }

private:
    QString m_key;
    T m_default;
    Defaults::Worth m_worth;
};

// A record stored as byte data under a versioned key.
class SettingData {
public:
    explicit SettingData(const char* key) : m_key(QString::fromLatin1(key)) { SettingKeys::add(m_key, this); }

    const QString& key() const { return m_key; }
    bool isSet(const Defaults& defaults = Defaults::standard()) const { return defaults.contains(m_key); }
    // The bytes when stored as data; nothing when absent or stored as another type (see isSet).
    std::optional<QByteArray> value(const Defaults& defaults = Defaults::standard()) const {
        return defaults.dataValue(m_key);
    }
    // False when the defaults refuse the bytes for their size.
    bool set(const QByteArray& bytes, Defaults& defaults = Defaults::standard()) const {
        return defaults.setData(m_key, bytes);
    }
    void remove(Defaults& defaults = Defaults::standard()) const { defaults.remove(m_key); }

private:
    QString m_key;
};
