#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <concepts>
#include <optional>

#include "platform/SettingValue.h"

class Defaults;

// A user-visible text: the Chinese source string is its key; {0}, {1} … stand for the values in order. A
// translation names the word of a counted value as {n|one|other}: "{0} {0|task|tasks} in progress".
struct LocalizedText {
    QString key;
    QStringList values;
    std::optional<QString> raw;

    LocalizedText() = default;
    LocalizedText(QString k, QStringList v = {}) : key(std::move(k)), values(std::move(v)) {}
    // A finished text from elsewhere (an error description, another component's message), shown unchanged.
    static LocalizedText fromRaw(QString text) {
        LocalizedText t;
        t.raw = std::move(text);
        return t;
    }

    QString displayString() const;
    bool operator==(const LocalizedText&) const = default;
};

namespace l10n_detail {
inline QString plain(const QString& s) {
    return s;
}
inline QString plain(const char* s) {
    return QString::fromUtf8(s);
}
template <std::integral T> QString plain(T n) {
    return QString::number(n); // plain digits, never grouped
}
} // namespace l10n_detail

// Every user-visible text is written as tx(<Chinese literal>, values…) at its point of use; the key must be a
// plain string literal so the strings-table check can find it.
template <typename... Values> LocalizedText tx(const char* key, const Values&... values) {
    return LocalizedText(QString::fromUtf8(key), QStringList{l10n_detail::plain(values)...});
}

namespace Setting {
// "system", "zh-Hans" or "en"; absent means the system's languages.
inline const SettingValue<QString> interfaceLanguage{"interfaceLanguage", QStringLiteral("system")};
// The chosen language as a one-item list, kept beside interfaceLanguage; absent when following the system.
inline const SettingValue<QStringList> appleLanguages{"AppleLanguages", QStringList()};
} // namespace Setting

namespace L10n {

enum class DateStyle { None, Short, Medium, Long, Full };

// A strings table per language; a missing table falls back as a missing folder would.
struct Tables {
    std::optional<QJsonObject> english;
    std::optional<QJsonObject> chinese;
};

QString text(const LocalizedText& text);
QString text(const LocalizedText& text, const Tables& tables, const QString& language);
QString render(const QString& templ, const QStringList& values);

// The interface language: "en" or "zh-Hans".
QString language();
QString resolve(const std::optional<QString>& stored, const QStringList& preferred);
QStringList systemLanguages();
const Tables& bundledTables();

QLocale locale();
QLocale localeFor(const QString& language, const QLocale& current);
QString date(const QDateTime& date, DateStyle dateStyle, DateStyle timeStyle);
QString bytes(qint64 count);

// language is "system", "zh-Hans" or "en"; anything else writes nothing.
void savePreference(const QString& language, Defaults& defaults);
void applyPreference(const QString& language);

// Emits languageChanged(language) when the interface language changes, so views re-render.
class Notifier : public QObject {
    Q_OBJECT
signals:
    void languageChanged(const QString& language);
};
Notifier& notifier();

} // namespace L10n
