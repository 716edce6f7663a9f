#include "platform/dbus/PortalMotionPreference.h"

#include "fakes/FakeSettingsPortal.h"
#include "platform/dbus/SettingsPortal.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

class TestMotionPreference : public QObject {
    Q_OBJECT
private slots:
    // Without a bus nothing here can run: the whole suite skips, which fails the run (tests/QtTestVerdicts.cmake).
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
    }

    // Read at start and followed on change (GNOME's switch and KDE's speed factor).
    void followsTheDesktop() {
        // A GNOME-like desktop with animations switched off; it knows no KDE keys.
        FakeSettingsPortal portal;
        portal.setValue("org.gnome.desktop.interface", "enable-animations", false);
        QVERIFY(portal.isServing());

        PortalMotionPreference preference(SettingsPortal::shared());
        QTRY_VERIFY(preference.reduceMotion());

        QVERIFY(portal.announce("org.gnome.desktop.interface", "enable-animations", true));
        QTRY_VERIFY(!preference.reduceMotion());
        QVERIFY(portal.announce("org.kde.kdeglobals.KDE", "AnimationDurationFactor", 0.0));
        QTRY_VERIFY(preference.reduceMotion());
        QVERIFY(portal.announce("org.kde.kdeglobals.KDE", "AnimationDurationFactor", 0.5));
        QTRY_VERIFY(!preference.reduceMotion());

        // The preference hears the portal before this spy does: it connected first.
        QSignalSpy delivered(&SettingsPortal::shared(), &SettingsPortal::settingChanged);
        QSignalSpy changes(&preference, &MotionPreference::reduceMotionChanged);
        QVERIFY(portal.announce("org.gnome.desktop.interface", "enable-animations",
                                QStringLiteral("no")));                              // wrong type
        QVERIFY(portal.announce("org.gnome.desktop.interface", "gtk-theme", false)); // another key
        QTRY_COMPARE(delivered.size(), 2);
        QVERIFY(changes.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMotionPreference)
#include "test_motion_preference.moc"
