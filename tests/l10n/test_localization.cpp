/*
 * Checks the translation layer from the text template up to formatted sizes and dates. tx()
 * captures a key and its values, render() fills a template, text() picks the table string for a
 * language and fills it, and resolve() chooses that language from a stored value and the preferred
 * list. The current language is shared by the whole process: savePreference() on the standard
 * defaults and applyPreference() change it for the tests that run later. A test whose result
 * depends on the language therefore selects it first. The last test reads the program's sources
 * and compares their keys with both bundled tables.
 */
#include "fakes/TestPaths.h"
#include "l10n/Localization.h"
#include "platform/Defaults.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {
// Builds a flat table of strings to stand where a loaded strings table would. insert() replaces an
// existing member, so of two pairs with the same key the later one wins.
QJsonObject obj(std::initializer_list<QPair<QString, QString>> pairs) {
    QJsonObject o;
    for (const auto& p : pairs)
        o.insert(p.first, p.second);
    return o;
}
} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once per row of
// the slot with the same name plus _data. The object and the language live on between slots.
class TestLocalization : public QObject {
    Q_OBJECT
private slots:
    void interpolationKeepsSourceOrder() {
        // The arguments are turned into strings here, so -12 is held as "-12". The key stays the
        // unfilled template, because that is what a strings table is looked up with.
        const LocalizedText t = tx("{0} 还剩 {1} 分钟", QStringLiteral("Alpha"), -12);
        QCOMPARE(t.key, QStringLiteral("{0} 还剩 {1} 分钟"));
        QCOMPARE(t.values, QStringList({"Alpha", "-12"}));
        QVERIFY(!t.raw);
        QCOMPARE(tx("共 {0} 个", qint64(1234567)).values, QStringList{"1234567"}); // never grouped
    }

    // Each row gives a template, its values by index from zero, and the exact text render() must
    // return. {n} takes value n, and {n|one|other} picks a word by whether value n is a count of
    // one.
    void render_data() {
        QTest::addColumn<QString>("templ");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no placeholder") << "纯文本" << QStringList{} << "纯文本";
        QTest::newRow("swapped order") << "{1} left of {0}" << QStringList{"a", "b"} << "b left of a";
        // One value means only index 0 exists, so {2} stays in the text as written instead of
        // becoming empty.
        QTest::newRow("out of range kept") << "x {2} y" << QStringList{"a"} << "x {2} y";
        QTest::newRow("repeated") << "{0}-{0}" << QStringList{"v"} << "v-v";
        // Inserted text is not scanned again. Filling {0} and then searching the result once more
        // for {1} would give "b b" instead of "{1} b".
        QTest::newRow("value holding a placeholder") << "{0} {1}" << QStringList{"{1}", "b"} << "{1} b";
        // Braces count as a placeholder only with a number inside, so {name} and {} pass through
        // while the {0} beside them is filled.
        QTest::newRow("not digits") << "{name} {} {0}" << QStringList{"a"} << "{name} {} a";
        // The index does not fit an integer type. It must be treated like one out of range, not
        // wrap round to an index that exists.
        QTest::newRow("huge number") << "{99999999999999999999999}" << QStringList{"a"}
                                     << "{99999999999999999999999}";
        QTest::newRow("unused values dropped") << "only {1}" << QStringList{"a", "b", "c"} << "only b";
        QTest::newRow("count of one") << "{0} {0|task|tasks} left" << QStringList{"1"} << "1 task left";
        QTest::newRow("count of two") << "{0} {0|task|tasks} left" << QStringList{"2"} << "2 tasks left";
        // Zero takes the second word, like two does; just the value "1" selects the first.
        QTest::newRow("count of zero") << "{0} {0|task|tasks} left" << QStringList{"0"} << "0 tasks left";
        // Each counted form follows its own index: value 0 is "1" and gives row, value 1 is "3"
        // and gives columns.
        QTest::newRow("two counts") << "{0} {0|row|rows} · {1} {1|column|columns}" << QStringList{"1", "3"}
                                    << "1 row · 3 columns";
        // "1.5" begins with a 1 but is no whole count, so it takes the second word.
        QTest::newRow("not a count") << "{0|one|other}" << QStringList{"1.5"} << "other";
        // Index 1 with a single value is out of range, and the whole counted form is kept, words
        // included.
        QTest::newRow("count out of range kept") << "{1|a|b}" << QStringList{"1"} << "{1|a|b}";
    }
    void render() {
        QFETCH(QString, templ);
        QFETCH(QStringList, values);
        QFETCH(QString, expected);
        QCOMPARE(L10n::render(templ, values), expected);
    }

    // Goes through the fallbacks in order. A table that is present but empty, obj({}), is a
    // different case from no table at all, std::nullopt: the first falls back to English, the
    // second shows the key even though English has an entry.
    void lookupFallsBack() {
        const LocalizedText t = tx("剩余 {0}，共 {1}", QStringLiteral("3"), QStringLiteral("9"));
        const QString key = t.key;
        // The English string names value 1 before value 0. With the values 3 and 9 it must read "9
        // in all, 3 left", which shows that values go by index and not by position.
        L10n::Tables both{obj({{key, "{1} in all, {0} left"}}), obj({})};
        // English table swaps the placeholders: the values still land right.
        QCOMPARE(L10n::text(t, both, "en"), QStringLiteral("9 in all, 3 left"));
        // The Chinese table lacks the key: the English string is shown.
        QCOMPARE(L10n::text(t, both, "zh-Hans"), QStringLiteral("9 in all, 3 left"));
        // No English table either: the key itself, filled.
        L10n::Tables none{std::nullopt, obj({})};
        QCOMPARE(L10n::text(t, none, "zh-Hans"), QStringLiteral("剩余 3，共 9"));
        // No Chinese table at all reads as the main bundle: the key.
        L10n::Tables noChinese{obj({{key, "English"}}), std::nullopt};
        QCOMPARE(L10n::text(t, noChinese, "zh-Hans"), QStringLiteral("剩余 3，共 9"));
    }

    // Counted texts of the tables: English takes the word's form of the count, Chinese has none to take.
    void countedTextsOfTheTables() {
        // Uses the real bundled tables, not ones built by obj(), so a change to one of these
        // strings in the tables shows up here.
        const L10n::Tables& tables = L10n::bundledTables();
        QCOMPARE(L10n::text(tx("{0} 个任务已完成", 1), tables, "en"), QStringLiteral("1 task finished"));
        QCOMPARE(L10n::text(tx("{0} 个任务已完成", 2), tables, "en"), QStringLiteral("2 tasks finished"));
        QCOMPARE(L10n::text(tx("{0} 字节", 1), tables, "en"), QStringLiteral("1 byte"));
        QCOMPARE(L10n::text(tx("{0} 个任务已完成", 1), tables, "zh-Hans"), QStringLiteral("1 个任务已完成"));
        QCOMPARE(L10n::text(tx("{0} 个任务已完成", 2), tables, "zh-Hans"), QStringLiteral("2 个任务已完成"));
    }

    // Raw text has an empty key, so there is nothing to look up. The same words are also a table
    // key that reads "Quit Marlune" in English, and raw text must not be translated that way.
    void rawIsShownUnchanged() {
        const LocalizedText t = LocalizedText::fromRaw(QStringLiteral("退出 Marlune"));
        QVERIFY(t.key.isEmpty());
        QCOMPARE(t.displayString(), QStringLiteral("退出 Marlune"));
    }

    // A stored "en" or "zh-Hans" wins over the preferred list. Otherwise the list is read from the
    // front, entries without a table are passed over, and "en" is the result when none fits.
    void resolve_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stored en") << "en" << QStringList{"zh-CN"} << "en";
        QTest::newRow("stored zh-Hans") << "zh-Hans" << QStringList{"en-US"} << "zh-Hans";
        QTest::newRow("zh_CN") << "system" << QStringList{"zh_CN"} << "zh-Hans";
        QTest::newRow("zh-Hans-CN") << "system" << QStringList{"zh-Hans-CN"} << "zh-Hans";
        // Traditional Chinese is not served by the Simplified table, so zh-Hant-TW is skipped and
        // the next entry, zh-Hans-CN, decides.
        QTest::newRow("zh-Hant-TW skipped")
            << "system" << QStringList{"zh-Hant-TW", "zh-Hans-CN"} << "zh-Hans";
        // A region can imply the script: zh-TW and zh-HK are passed over although neither names
        // Hant, and the list ends without a match.
        QTest::newRow("zh-TW and zh-HK skipped") << "" << QStringList{"zh-TW", "zh-HK"} << "en";
        QTest::newRow("de then en-GB") << "system" << QStringList{"de-DE", "en-GB"} << "en";
        // An unknown stored value is handled like "system", so the preferred list decides.
        QTest::newRow("fr then zh-Hans") << "other" << QStringList{"fr-FR", "zh-Hans"} << "zh-Hans";
        // Language tags are matched without regard to case, and zh alone means Simplified.
        QTest::newRow("plain zh") << "system" << QStringList{"ZH"} << "zh-Hans";
        QTest::newRow("zh-SG") << "system" << QStringList{"zh_SG"} << "zh-Hans";
        QTest::newRow("empty list") << "system" << QStringList{} << "en";
    }
    void resolve() {
        QFETCH(QString, stored);
        QFETCH(QStringList, preferred);
        QFETCH(QString, expected);
        // An empty cell in the table stands for a setting that was not stored at all, which
        // resolve() receives as std::nullopt.
        const std::optional<QString> s = stored.isEmpty() ? std::nullopt : std::optional<QString>(stored);
        QCOMPARE(L10n::resolve(s, preferred), expected);
    }

    void savePreference() {
        Defaults other(QStringLiteral("%1/other.json").arg(qEnvironmentVariable("MARLUNE_TEST_ROOT")));
        const QString before = L10n::language();
        // The target must differ from the current language. Otherwise the later save to the
        // standard defaults would change nothing and the signal count of 1 could not be reached.
        const QString target = before == "en" ? "zh-Hans" : "en";
        // An unknown language is refused before anything is written, so the file has no keys
        // afterwards.
        L10n::savePreference("klingon", other);
        QVERIFY(other.keys().isEmpty());
        L10n::savePreference(target, other);
        QCOMPARE(Setting::interfaceLanguage.stored(other), std::optional<QString>(target));
        // A language choice is stored twice: as the interface language and as a one-entry list
        // under appleLanguages. Saving "system" must take the list away again.
        QCOMPARE(Setting::appleLanguages.stored(other), std::optional<QStringList>(QStringList{target}));
        QCOMPARE(L10n::language(), before); // not the standard defaults: nothing changes
        L10n::savePreference("system", other);
        QVERIFY(!Setting::appleLanguages.isSet(other));

        // The spy starts after the saves to the other file, so it counts just the changes made
        // through the standard defaults.
        QSignalSpy spy(&L10n::notifier(), &L10n::Notifier::languageChanged);
        L10n::savePreference(target, Defaults::standard());
        QCOMPARE(L10n::language(), target);
        QCOMPARE(spy.count(), 1);
        L10n::savePreference(target, Defaults::standard());
        QCOMPARE(spy.count(), 1); // same language: nobody is told
        L10n::savePreference("zh-Hans", Defaults::standard());
        // The key is itself the Chinese text, so Chinese shows it as it is and English has to find
        // its table entry.
        QCOMPARE(tx("退出 Marlune").displayString(), QStringLiteral("退出 Marlune"));
        L10n::savePreference("en", Defaults::standard());
        QCOMPARE(tx("退出 Marlune").displayString(), QStringLiteral("Quit Marlune"));
    }

    void localeRegion() {
        // The C locale names no region to take over, and the United States fill the gap.
        QCOMPARE(L10n::localeFor("en", QLocale(QLocale::C)).territory(), QLocale::UnitedStates);
        // The language and script come from the first argument, the region from the system locale:
        // an English system in Singapore gives Simplified Chinese with Singapore.
        const QLocale zh = L10n::localeFor("zh-Hans", QLocale(QLocale::English, QLocale::Singapore));
        QCOMPARE(zh.language(), QLocale::Chinese);
        QCOMPARE(zh.script(), QLocale::SimplifiedHanScript);
        QCOMPARE(zh.territory(), QLocale::Singapore);
        QCOMPARE(L10n::localeFor("en", QLocale(QLocale::German, QLocale::Germany)).territory(),
                 QLocale::Germany);
    }

    void bytes() {
        L10n::applyPreference("en");
        QCOMPARE(L10n::bytes(0), QStringLiteral("Zero KB"));
        QCOMPARE(L10n::bytes(532), QStringLiteral("532 bytes"));
        QCOMPARE(L10n::bytes(1234), QStringLiteral("1 KB"));
        QCOMPARE(L10n::bytes(1'234'567), QStringLiteral("1.2 MB"));
        // Units step by 1000: 5,000,000,000 is exactly 5 GB, where steps of 1024 would give about
        // 4.7. KB show no decimals (1234 gives 1) and MB show one (1,234,567 gives 1.2).
        QCOMPARE(L10n::bytes(5'000'000'000), QStringLiteral("5 GB"));
        L10n::applyPreference("zh-Hans");
        // Zero is written as a word, and that word follows the language like the rest.
        QCOMPARE(L10n::bytes(0), QStringLiteral("零 KB"));
    }

    void dateUsesSelectedLanguage() {
        const QDateTime when(QDate(2026, 3, 9), QTime(14, 5));
        L10n::applyPreference("en");
        // Looks for the month name alone, so the order and punctuation of the long date are free
        // to vary.
        QVERIFY(L10n::date(when, L10n::DateStyle::Long, L10n::DateStyle::None).contains("March"));
        L10n::applyPreference("zh-Hans");
        QVERIFY(L10n::date(when, L10n::DateStyle::Long, L10n::DateStyle::None)
                    .contains(QString::fromUtf8("3月")));
        QVERIFY(L10n::date(when, L10n::DateStyle::None, L10n::DateStyle::Short).contains("14:05"));
    }

    // Every tx("…") key written in the sources is in both strings tables, with the same placeholders.
    void everyKeyIsInBothTables() {
        const QString root = testpaths::sourceDir();
        const auto en = L10n::bundledTables().english;
        const auto zh = L10n::bundledTables().chinese;
        QVERIFY(en && zh);
        // Captures the string literal that directly follows tx(, with its escapes, so an escaped
        // quote does not end it. The word boundary keeps names that merely end in tx out. A key
        // passed as a variable is not seen by this check.
        static const QRegularExpression call(QStringLiteral("\\btx\\(\\s*\"((?:[^\"\\\\]|\\\\.)*)\""));
        // Matches {0} but not a counted form such as {0|task|tasks}, so an English string may add
        // counted words without being reported as different.
        static const QRegularExpression placeholder(QStringLiteral("\\{[0-9]+\\}"));
        auto placeholders = [](const QString& s) {
            QStringList list;
            for (auto it = placeholder.globalMatch(s); it.hasNext();)
                list << it.next().captured(0);
            list.sort();
            // Order and repetition are removed before comparing, since a translation may swap or
            // repeat placeholders. What must agree is the set of indexes used.
            list.removeDuplicates();
            return list;
        };
        // Problems are collected and reported together at the end, so one run lists them all
        // instead of stopping at the first.
        QStringList missing;
        int found = 0;
        QDirIterator it(root + "/src", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString source = QString::fromUtf8(f.readAll());
            for (auto m = call.globalMatch(source); m.hasNext();) {
                QString key = m.next().captured(1);
                key.replace("\\\"", "\"").replace("\\n", "\n").replace("\\\\", "\\");
                ++found;
                for (const auto& [name, table] : {std::pair{"en", en}, std::pair{"zh-Hans", zh}}) {
                    // A missing key gives an undefined value, which is no string either, so an
                    // absent entry and one of the wrong type are reported alike.
                    const QJsonValue v = table->value(key);
                    if (!v.isString())
                        missing << QStringLiteral("%1: \"%2\" (%3)")
                                       .arg(name, key, QDir(root).relativeFilePath(file));
                    else if (placeholders(v.toString()) != placeholders(key))
                        missing << QStringLiteral("%1: placeholders differ for \"%2\"").arg(name, key);
                }
            }
        }
        // Without this, a wrong directory or a pattern that matches nothing would leave the list
        // empty and the test would pass.
        QVERIFY(found > 0);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join('\n')));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The generated moc source has to
// be included below because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestLocalization)
#include "test_localization.moc"
