/*
 * Checks that the appearance follows the desktop's colour scheme as long as it is set to "system"
 * and ignores it once a scheme is chosen outright. A fake settings portal on the session bus
 * answers reads and sends change signals, which reach the appearance only while the event loop
 * runs, so results that depend on the bus are polled or waited for. The test without a portal is
 * declared first, as Qt Test runs slots in order and the fake takes the portal's bus name later.
 */
#include "app/MarluneAppearance.h"
#include "platform/DesktopColorScheme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
} // namespace

// The settings portal as xdg-desktop-portal serves it: "Read" answers a variant wrapped in a variant.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit FakePortal(QDBusConnection bus) : m_bus(bus) {}
    uint colorScheme = 0;

    void change(uint value) {
        // Stored before the signal goes out, so a Read prompted by the signal already gets the new
        // value.
        colorScheme = value;
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
        // The signal carries the value in a single variant, unlike the double wrapping of Read, so
        // the receiver has to cope with both shapes.
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(value));
        m_bus.send(signal);
    }

public slots:
    QDBusVariant Read(const QString& ns, const QString& key) {
        if (ns == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
        // Other settings get a string in the same double wrapping, not a D-Bus error.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
    }

private:
    QDBusConnection m_bus;
};

class TestColorScheme : public QObject {
    Q_OBJECT
private slots:
    void portalValues_data() {
        QTest::addColumn<uint>("value");
        QTest::addColumn<DesktopColorScheme::Preference>("preference");
        QTest::newRow("no preference") << 0u << DesktopColorScheme::Preference::NoPreference;
        QTest::newRow("dark") << 1u << DesktopColorScheme::Preference::Dark;
        QTest::newRow("light") << 2u << DesktopColorScheme::Preference::Light;
        // Values outside the three known ones count as no preference: 7 gives the same result as
        // 0.
        QTest::newRow("unknown value") << 7u << DesktopColorScheme::Preference::NoPreference;
    }
    void portalValues() {
        QFETCH(uint, value);
        QFETCH(DesktopColorScheme::Preference, preference);
        QCOMPARE(DesktopColorScheme::fromPortal(value), preference);
    }

    // Without a portal on the bus the app keeps the platform's palette and says so once.
    void withoutPortal() {
        DesktopColorScheme desktop;
        QSignalSpy ready(&desktop, &DesktopColorScheme::ready);
        QVERIFY(ready.wait(5000));
        QCOMPARE(desktop.preference(), DesktopColorScheme::Preference::Unknown);
    }

    void systemFollowsThePortal() {
        // A connection of its own name gives the fake a separate place on the bus, which can be
        // closed at the end.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal");
        QVERIFY(bus.isConnected());
        FakePortal portal(bus);
        portal.colorScheme = 1;
        // The object is exported before the name is claimed, so a client that sees the name can
        // call Read at once.
        QVERIFY(bus.registerObject(kPath, &portal, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(kService));

        MarluneAppearance appearance;
        QSignalSpy scheme(&appearance, &MarluneAppearance::schemeChanged);
        appearance.applyRaw("system");
        QTRY_COMPARE(appearance.scheme(), ColorScheme::Dark);
        QCOMPARE(QApplication::palette().color(QPalette::Window), MarluneAppearance::darkPalette().color(QPalette::Window));
        QCOMPARE(appearance.changeCount(), 0); // following the desktop is not an explicit appearance

        portal.change(2);
        QTRY_COMPARE(appearance.scheme(), ColorScheme::Light);

        appearance.applyRaw("dark"); // an explicit choice wins over the desktop
        QCOMPARE(appearance.scheme(), ColorScheme::Dark);
        portal.change(1);
        portal.change(2);
        QSignalSpy more(&appearance, &MarluneAppearance::schemeChanged);
        QTest::qWait(200); // nothing is expected to arrive; give the bus a moment to prove it
        QCOMPARE(more.size(), 0);
        QCOMPARE(appearance.scheme(), ColorScheme::Dark);

        appearance.applyRaw("system"); // back to the desktop's current choice
        // The last change sent was 2, so light is expected without waiting: desktop changes must
        // be tracked even while "dark" overrides them.
        QCOMPARE(appearance.scheme(), ColorScheme::Light);

        bus.unregisterService(kService);
        QDBusConnection::disconnectFromBus("fake-portal");
        QApplication::setPalette(QPalette());
    }
};

QTEST_MAIN(TestColorScheme)
#include "test_color_scheme.moc"
