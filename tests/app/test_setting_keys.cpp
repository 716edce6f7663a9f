// Every settings key is declared once: the test includes every header of the sources that declares a setting
// (gathered by the build), and each setting entered its key in the one list when it was made.
#include "AllSettings.h"
#include "platform/SettingKeys.h"

#include <QTest>

class TestSettingKeys : public QObject {
    Q_OBJECT
private slots:
    void keysAreUnique() {
        const QStringList keys = SettingKeys::all();
        // Settings of several layers are in the list, the dictation key shared by the island among them.
        for (const char* key :
             {"voiceToggle", "voiceMode", "windowMode", "projectNewChatDraftsV1", "appearance"})
            QVERIFY2(keys.contains(QLatin1String(key)), key);
        QCOMPARE(keys.count(QStringLiteral("voiceToggle")), 1);
        QCOMPARE(SettingKeys::duplicates(), QStringList());
    }

    // The list itself tells two declarations of one key apart, and one setting entered twice counts once.
    void duplicatesAreFound() {
        const SettingValue<bool> first{"testSettingKeysTwice", false};
        SettingKeys::add(first.key(), &first);
        QCOMPARE(SettingKeys::duplicates(), QStringList());
        const SettingValue<double> second{"testSettingKeysTwice", 0.0};
        QCOMPARE(SettingKeys::duplicates(), QStringList{QStringLiteral("testSettingKeysTwice")});
    }
};

QTEST_MAIN(TestSettingKeys)
#include "test_setting_keys.moc"
