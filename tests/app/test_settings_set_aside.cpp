#include "ShellRecorder.h"

#include "app/MarluneDelegate.h"
#include "fakes/TestSupport.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

// A settings file written by hand in a shape the app does not read is moved aside at start; the user is told
// once which file it was, why it was not read and where it went, and the app goes on with its defaults.
class TestSettingsSetAside : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Before anything touches the app's own settings.
        QVERIFY(QDir().mkpath(QFileInfo(Defaults::standardPath()).absolutePath()));
        testsupport::writeAll(Defaults::standardPath(), "{\"codexCLIPath\": \"/opt/codex/bin/codex\"}\n");
    }

    void toldOnceAtStart() {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^defaults:.*kept aside"));
        const std::optional<Defaults::SetAside> found = Defaults::standard().setAside();
        QVERIFY(found);
        ShellRecorder r;
        MarluneDelegate delegate(r.services());
        delegate.startNormally();
        QTRY_COMPARE(r.alerts.size(), 1);
        const shell::Alert& alert = r.alerts.first();
        QVERIFY2(alert.message.contains(Defaults::standardPath()), qPrintable(alert.message));
        QVERIFY2(alert.informative.contains(QStringLiteral("\"values\"")), qPrintable(alert.informative));
        QVERIFY2(alert.informative.contains(found->aside), qPrintable(alert.informative));
        QCOMPARE(testsupport::readAll(found->aside),
                 QByteArray("{\"codexCLIPath\": \"/opt/codex/bin/codex\"}\n"));
        // The same run's later starts (a display coming back) say nothing again.
        delegate.startNormally();
        QTest::qWait(50);
        QCOMPARE(r.alerts.size(), 1);
    }
};

QTEST_MAIN(TestSettingsSetAside)
#include "test_settings_set_aside.moc"
