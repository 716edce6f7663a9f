/*
 * Checks how the desktop's colour scheme travels from the settings portal on the bus through the
 * preference object to the application's palette. A fake portal serves and changes the value, and
 * the tests wait for signals because the answers arrive through the event loop. The tests share
 * the portal client and the application's palette, so the last one puts the palette back.
 */
#include "fakes/FakeSettingsPortal.h"
#include "fakes/LogCapture.h"
#include "platform/DesktopColorScheme.h"
#include "platform/dbus/PortalColorScheme.h"
#include "platform/dbus/SettingsPortal.h"
#include "ui/MarluneAppearance.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
} // namespace

class TestColorScheme : public QObject {
    Q_OBJECT
private slots:
    void portalValues_data() {
        QTest::addColumn<uint>("value");
        QTest::addColumn<DesktopColorScheme::Preference>("preference");
        QTest::newRow("no preference") << 0u << DesktopColorScheme::Preference::NoPreference;
        QTest::newRow("dark") << 1u << DesktopColorScheme::Preference::Dark;
        QTest::newRow("light") << 2u << DesktopColorScheme::Preference::Light;
        // A value outside 0 to 2 counts as no preference, so a desktop that sends something new
        // does not force a scheme.
        QTest::newRow("unknown value") << 7u << DesktopColorScheme::Preference::NoPreference;
    }
    void portalValues() {
        QFETCH(uint, value);
        QFETCH(DesktopColorScheme::Preference, preference);
        QCOMPARE(PortalColorScheme::fromPortal(value), preference);
    }

    // Without a portal on the bus the app keeps the platform's palette and says so once.
    void withoutPortal() {
        PortalColorScheme desktop(SettingsPortal::shared());
        QSignalSpy ready(&desktop, &DesktopColorScheme::ready);
        QVERIFY(ready.wait(5000));
        // Unknown is kept apart from NoPreference: nobody answered, as against a portal that
        // answered 0.
        QCOMPARE(desktop.preference(), DesktopColorScheme::Preference::Unknown);
    }

    void systemFollowsThePortal() {
        FakeSettingsPortal portal;
        // Set before the appearance is created, so dark must come from the first read and not from
        // a change signal.
        portal.setValue(kAppearance, kColorScheme, 1u);
        QVERIFY(portal.isServing());

        LogCapture log(QStringLiteral("app.marlune.desktop.settings"), true);
        MarluneAppearance appearance(DesktopColorScheme::shared());
        QSignalSpy scheme(&appearance, &MarluneAppearance::schemeChanged);
        appearance.applyRaw("system");
        QTRY_COMPARE(appearance.scheme(), ColorScheme::Dark);
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 MarluneAppearance::darkPalette().color(QPalette::Window));
        QCOMPARE(log.count(QtDebugMsg, QStringLiteral("appearance set")),
                 0); // following the desktop is not an explicit appearance

        portal.change(kAppearance, kColorScheme, 2u);
        QTRY_COMPARE(appearance.scheme(), ColorScheme::Light);

        appearance.applyRaw("dark"); // an explicit choice wins over the desktop
        QCOMPARE(appearance.scheme(), ColorScheme::Dark);
        // A fresh spy starts at zero, leaving out the changes made so far.
        QSignalSpy more(&appearance, &MarluneAppearance::schemeChanged);
        // The appearance hears the portal before this spy does: it connected first.
        QSignalSpy delivered(&SettingsPortal::shared(), &SettingsPortal::settingChanged);
        portal.change(kAppearance, kColorScheme, 1u);
        portal.change(kAppearance, kColorScheme, 2u);
        // Waiting for both deliveries gives the next check its meaning; without it, zero changes
        // could just mean that nothing had arrived yet.
        QTRY_COMPARE(delivered.size(), 2);
        QCOMPARE(more.size(), 0);
        QCOMPARE(appearance.scheme(), ColorScheme::Dark);

        appearance.applyRaw("system"); // back to the desktop's current choice
        // There is no waiting here: the preference was tracked while the explicit choice held, so
        // the last value sent, 2, applies at once.
        QCOMPARE(appearance.scheme(), ColorScheme::Light);

        QApplication::setPalette(QPalette());
    }
};

QTEST_MAIN(TestColorScheme)
#include "test_color_scheme.moc"
