#include "ShellRecorder.h"

#include "app/MarluneDelegate.h"
#include "fakes/TestSupport.h"
#include "platform/Defaults.h"
#include "ui/IslandSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

// A settings file too large to be written back (200,000 keys another program left in it) is set aside at start
// with the app's own settings kept; the user is told once, and a setting changed afterwards is on disk at quit.
class TestSettingsTooLarge : public QObject {
    Q_OBJECT
    QByteArray m_content;

private slots:
    void initTestCase() {
        // Before anything touches the app's own settings.
        // Written as text: a QJsonObject of that many keys takes minutes to build.
        m_content = "{\"values\": {\"" + Setting::largeIslandFont.key().toLatin1() + "\": false";
        for (int i = 0; i < 200000; ++i)
            m_content += ", \"other." + QByteArray::number(i) + "\": \"left by another program\"";
        m_content += "}}\n";
        QVERIFY(QDir().mkpath(QFileInfo(Defaults::standardPath()).absolutePath()));
        testsupport::writeAll(Defaults::standardPath(), m_content);
    }

    void aChangeAfterLaunchIsSaved() {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults:.*kept aside"));
        const std::optional<Defaults::SetAside> found = Defaults::standard().setAside();
        QVERIFY(found);
        ShellRecorder r;
        MarluneDelegate delegate(r.services());
        delegate.startNormally();
        QTRY_COMPARE(r.alerts.size(), 1);
        const shell::Alert& alert = r.alerts.first();
        QVERIFY2(alert.message.contains(Defaults::standardPath()), qPrintable(alert.message));
        QVERIFY2(alert.informative.contains(QStringLiteral("8 MB")), qPrintable(alert.informative));
        QVERIFY2(alert.informative.contains(found->aside), qPrintable(alert.informative));
        QCOMPARE(testsupport::readAll(found->aside), m_content);
        delegate.startNormally();
        QTest::qWait(50);
        QCOMPARE(r.alerts.size(), 1);

        QCOMPARE(Setting::largeIslandFont.value(), false);
        QVERIFY(Setting::windowMode.set(QStringLiteral("floating")));
        QVERIFY(Defaults::standard().flush()); // as at quit
        const Defaults next(Defaults::standardPath());
        QVERIFY2(!next.setAside(), qPrintable(next.lastError()));
        QCOMPARE(Setting::windowMode.value(next), QStringLiteral("floating"));
        QCOMPARE(Setting::largeIslandFont.value(next), false);
        QVERIFY(!next.contains(QStringLiteral("other.7")));
    }
};

QTEST_MAIN(TestSettingsTooLarge)
#include "test_settings_too_large.moc"
