/*
 * Compares QtScreenModel's description of the first screen with what Qt reports, using a fake
 * source of monitor identifiers, and then checks how DisplayIdentity turns EDID bytes into an
 * identifier.
 */
#include "fakes/FakeDisplayIdentity.h"
#include "platform/Uuid.h"
#include "platform/qt/QtScreenModel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

// The screens through Qt (offscreen: one 800 × 600 screen) in Qt's global coordinates, and the
// identifiers of monitors.
class TestScreenModel : public QObject {
    Q_OBJECT
private slots:
    void screensInGlobalCoordinates() {
        FakeDisplayIdentity identity;
        QScreen* screen = QGuiApplication::primaryScreen();
        // The fake finds identifiers by screen name, so the entry has to be there before the model
        // asks for it.
        identity.ids.insert(screen->name(), "MONITOR-1");
        QtScreenModel model(identity);
        const QList<ScreenInfo> screens = model.screens();
        QCOMPARE(screens.size(), QGuiApplication::screens().size());
        const QRect g = screen->geometry();
        QCOMPARE(screens[0].frame, QRectF(g));
        QCOMPARE(screens[0].visibleFrame, QRectF(screen->availableGeometry()));
        QCOMPARE(screens[0].displayID, QStringLiteral("MONITOR-1"));
        QCOMPARE(screens[0].screenNumber, QStringLiteral("0"));
        QCOMPARE(screens[0].topPanelHeight, 0.0);
        model.screens();
        QCOMPARE(identity.reads, 1); // asked once, kept
    }

    void idFromEdid_data() {
        QTest::addColumn<QByteArray>("edid");
        QTest::addColumn<bool>("empty");
        QTest::newRow("a monitor") << QByteArray::fromHex("00ffffffffffff0010ac") << false;
        QTest::newRow("no EDID") << QByteArray() << true;
    }
    void idFromEdid() {
        QFETCH(QByteArray, edid);
        QFETCH(bool, empty);
        const QString id = DisplayIdentity::idFromEdid(edid);
        QCOMPARE(id.isEmpty(), empty);
        // Without an EDID the identifier is empty, and the format checks below would reject it.
        if (empty)
            return;
        QVERIFY(isStrictUuid(id));
        // isStrictUuid() accepts either case, so upper case needs a check of its own.
        QCOMPARE(id, id.toUpper());
        QCOMPARE(DisplayIdentity::idFromEdid(edid), id); // the same monitor, the same text
        // One byte more must change the identifier, so bytes after the first ten count too.
        QVERIFY(DisplayIdentity::idFromEdid(edid + '\x01') != id);
    }
};

// The test reads QGuiApplication's screens, so it needs the main that creates a GUI application,
// not the guiless one.
QTEST_MAIN(TestScreenModel)
#include "test_screen_model.moc"
