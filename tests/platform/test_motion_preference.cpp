#include "platform/MotionPreference.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

// The settings portal of a GNOME-like desktop with animations switched off; it knows no KDE keys.
class FakePortal final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QList<QVariant> args = message.arguments();
        if (message.member() != QLatin1String("Read") || args.size() != 2)
            return false;
        if (args[0].toString() != QLatin1String("org.gnome.desktop.interface")
            || args[1].toString() != QLatin1String("enable-animations")) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("no such setting")));
            return true;
        }
        // Older portals wrap the value twice.
        const QVariant inner = QVariant::fromValue(QDBusVariant(false));
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(inner))));
        return true;
    }
};

void announce(QDBusConnection& bus, const QString& group, const QString& key, const QVariant& value) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("SettingChanged"));
    signal << group << key << QVariant::fromValue(QDBusVariant(value));
    QVERIFY(bus.send(signal));
}

} // namespace

class TestMotionPreference : public QObject {
    Q_OBJECT
private slots:
    // Read at start, followed on change (GNOME's switch and KDE's speed factor), and pinned once set directly.
    void followsTheDesktop() {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
        QDBusConnection portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
        FakePortal portal;
        QVERIFY(portalBus.registerVirtualObject(kPath, &portal));
        QVERIFY(portalBus.registerService(kService));

        MotionPreference& preference = MotionPreference::shared();
        QTRY_VERIFY(preference.reduceMotion());

        announce(portalBus, "org.gnome.desktop.interface", "enable-animations", true);
        QTRY_VERIFY(!preference.reduceMotion());
        announce(portalBus, "org.kde.kdeglobals.KDE", "AnimationDurationFactor", 0.0);
        QTRY_VERIFY(preference.reduceMotion());
        announce(portalBus, "org.kde.kdeglobals.KDE", "AnimationDurationFactor", 0.5);
        QTRY_VERIFY(!preference.reduceMotion());

        QSignalSpy changes(&preference, &MotionPreference::reduceMotionChanged);
        announce(portalBus, "org.gnome.desktop.interface", "enable-animations", QStringLiteral("no")); // wrong type
        announce(portalBus, "org.gnome.desktop.interface", "gtk-theme", false); // another key
        QTest::qWait(100);
        QVERIFY(changes.isEmpty());

        preference.setReduceMotion(true);
        announce(portalBus, "org.gnome.desktop.interface", "enable-animations", true);
        QTest::qWait(100);
        QVERIFY(preference.reduceMotion());
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    }
};

QTEST_GUILESS_MAIN(TestMotionPreference)
#include "test_motion_preference.moc"
