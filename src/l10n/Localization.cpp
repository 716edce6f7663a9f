/*
 * Turns text keys, dates and byte counts into strings in the interface language, English or
 * Simplified Chinese. A key is looked up in a JSON table loaded once from the resources, then its
 * placeholders are filled from the text's values. The current language is one process-wide value
 * behind a mutex, settled on first use from the stored setting or the system's languages. Saving a
 * preference writes the settings and, for the standard store, switches that value and signals the
 * change.
 */
#include "l10n/Localization.h"

#include "platform/Defaults.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>

#include <cmath>

// Raw text is shown as it stands, with no lookup and no filling of placeholders.
QString LocalizedText::displayString() const {
    return raw ? *raw : L10n::text(*this);
}

namespace L10n {
namespace {

std::optional<QJsonObject> loadTable(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

// "{n}" stands for value n; "{n|one|other}" is the word for value n's count: "one" when the value is 1,
// "other" for any other value (the English rule; the Chinese texts count without it).
const QRegularExpression& interpolationPattern() {
    static const QRegularExpression pattern(QStringLiteral("\\{([0-9]+)(?:\\|([^|{}]*)\\|([^|{}]*))?\\}"));
    return pattern;
}

// A missing table, a missing key and a value that is not a string all give the fallback.
QString lookup(const std::optional<QJsonObject>& table, const QString& key, const QString& fallback) {
    if (!table)
        return fallback;
    const QJsonValue v = table->value(key);
    return v.isString() ? v.toString() : fallback;
}

struct Selection {
    QMutex mutex;
    QString language;
    Selection() { language = resolve(Setting::interfaceLanguage.stored(), systemLanguages()); }
};

Selection& selection() {
    static Selection s;
    return s;
}

} // namespace

const Tables& bundledTables() {
    static const Tables tables{loadTable(QStringLiteral(":/i18n/en.json")),
                               loadTable(QStringLiteral(":/i18n/zh-Hans.json"))};
    return tables;
}

Notifier& notifier() {
    // Held by pointer, so static destruction at exit leaves it alive.
    static Notifier* n = new Notifier;
    return *n;
}

QString language() {
    Selection& s = selection();
    QMutexLocker lock(&s.mutex);
    return s.language;
}

QString text(const LocalizedText& t, const Tables& tables, const QString& lang) {
    // A key missing from the Chinese table falls back to the English text, and one missing there
    // too to the key itself.
    const QString fallback = lookup(tables.english, t.key, t.key);
    // A language without a table reads as the main bundle would: the key itself.
    const std::optional<QJsonObject>& chosen =
        lang == QLatin1String("zh-Hans") ? tables.chinese : tables.english;
    const QString found = chosen ? lookup(chosen, t.key, fallback) : t.key;
    return render(found, t.values);
}

QString text(const LocalizedText& t) {
    return text(t, bundledTables(), language());
}

QString render(const QString& templ, const QStringList& values) {
    QString result;
    result.reserve(templ.size());
    qsizetype cursor = 0;
    auto it = interpolationPattern().globalMatch(templ);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // The result is built apart from the template, so braces inside a value are not expanded
        // again.
        result += QStringView(templ).mid(cursor, m.capturedStart() - cursor);
        bool ok = false;
        const qlonglong n = m.capturedView(1).toLongLong(&ok);
        if (!ok || n < 0 || n >= values.size()) {
            // An index with no value, such as {2} when there are two values, stays in the text as
            // written.
            result += m.capturedView(0);
        } else if (m.capturedStart(2) < 0) {
            result += values.at(qsizetype(n));
        } else {
            bool counted = false;
            const qlonglong count = values.at(qsizetype(n)).toLongLong(&counted);
            // With {0|file|files}, "1" gives file, while "0", "5" and a value that does not parse
            // as an integer give files.
            result += counted && count == 1 ? m.capturedView(2) : m.capturedView(3);
        }
        cursor = m.capturedEnd();
    }
    result += QStringView(templ).mid(cursor);
    return result;
}

QString resolve(const std::optional<QString>& stored, const QStringList& preferred) {
    if (stored && (*stored == QLatin1String("en") || *stored == QLatin1String("zh-Hans")))
        return *stored;
    // The first entry that matches wins. A stored "system" lands here too; zh_CN becomes zh-cn and
    // gives zh-Hans, while zh-Hant matches nothing and the next entry is tried.
    for (const QString& entry : preferred) {
        const QString e = entry.toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
        if (e == QLatin1String("en") || e.startsWith(QLatin1String("en-")))
            return QStringLiteral("en");
        if (e == QLatin1String("zh") || e.startsWith(QLatin1String("zh-hans")) ||
            e == QLatin1String("zh-cn") || e == QLatin1String("zh-sg"))
            return QStringLiteral("zh-Hans");
    }
    return QStringLiteral("en");
}

QStringList systemLanguages() {
    QStringList list;
    for (QString lang : QLocale::system().uiLanguages())
        list << lang.replace(QLatin1Char('_'), QLatin1Char('-'));
    return list;
}

// Keeps the current locale's region, so regional forms of dates and numbers stay while the words
// follow the interface language.
QLocale localeFor(const QString& lang, const QLocale& current) {
    const QLocale::Territory region =
        current.territory() == QLocale::AnyTerritory ? QLocale::UnitedStates : current.territory();
    if (lang == QLatin1String("zh-Hans"))
        return QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, region);
    return QLocale(QLocale::English, QLocale::LatinScript, region);
}

QLocale locale() {
    return localeFor(language(), QLocale());
}

QString date(const QDateTime& when, DateStyle dateStyle, DateStyle timeStyle) {
    const QLocale loc = locale();
    // Qt's narrow format is its shortest, so Short maps to it and Medium to Qt's short one. Times
    // do not go through this: there Short and Medium both take the short format.
    auto format = [](DateStyle s) {
        switch (s) {
        case DateStyle::Short:
            return QLocale::NarrowFormat;
        case DateStyle::Medium:
            return QLocale::ShortFormat;
        default:
            return QLocale::LongFormat;
        }
    };
    const QDateTime local = when.toLocalTime();
    QStringList parts;
    if (dateStyle != DateStyle::None)
        parts << loc.toString(local.date(), format(dateStyle));
    if (timeStyle != DateStyle::None)
        parts << loc.toString(local.time(), timeStyle == DateStyle::Full || timeStyle == DateStyle::Long
                                                ? QLocale::LongFormat
                                                : QLocale::ShortFormat);
    return parts.join(QLatin1Char(' '));
}

QString bytes(qint64 count) {
    // Decimal units, as file sizes are usually shown; zero is spelled out.
    if (count == 0)
        return text(tx("零 KB"));
    const QLocale loc = locale();
    const double magnitude = double(count < 0 ? -count : count);
    if (magnitude < 1000)
        return text(tx("{0} 字节", loc.toString(count)));
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(count) / 1000.0;
    int unit = 0;
    // Steps up at 999.95 and not at 1000, since 999.96 MB would round to 1000.0 with one decimal;
    // it becomes 1 GB instead. EB is the last unit, however large the value.
    while (std::abs(value) >= 999.95 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    const int decimals = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
    QString number = loc.toString(value, 'f', decimals);
    if (decimals > 0) {
        const QChar point = loc.decimalPoint().at(0);
        // 2.50 becomes 2.5 and 3.0 becomes 3. Whole KB figures skip this, or 100 would lose its
        // zeros.
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(point))
            number.chop(1);
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

void savePreference(const QString& lang, Defaults& defaults) {
    if (lang != QLatin1String("system") && lang != QLatin1String("zh-Hans") && lang != QLatin1String("en"))
        return;
    Setting::interfaceLanguage.set(lang, defaults);
    if (lang == QLatin1String("system"))
        Setting::appleLanguages.remove(defaults);
    else
        Setting::appleLanguages.set(QStringList{lang}, defaults);
    // Any other store is only written to: the running interface follows the standard one.
    if (&defaults == &Defaults::standard())
        applyPreference(lang);
}

void applyPreference(const QString& lang) {
    if (lang != QLatin1String("system") && lang != QLatin1String("zh-Hans") && lang != QLatin1String("en"))
        return;
    const QString resolved = resolve(lang, systemLanguages());
    Selection& s = selection();
    {
        QMutexLocker lock(&s.mutex);
        // No signal when the result is the same, as when "system" is chosen on an English system
        // already showing English.
        if (s.language == resolved)
            return;
        s.language = resolved;
    }
    // Sent after the lock is released: a directly connected slot that calls language() takes the
    // same mutex and would deadlock.
    emit notifier().languageChanged(resolved);
}

} // namespace L10n
