#include "fakes/FakeDisplayIdentity.h"
#include "platform/Uuid.h"
#include "platform/qt/QtScreenModel.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

// The screens through Qt (offscreen: one 800 × 600 screen) in y-up coordinates, and the
// identifiers of monitors.
class TestScreenModel : public QObject {
    Q_OBJECT
private slots:
    void screensInDesignCoordinates() {
        FakeDisplayIdentity identity;
        QScreen* screen = QGuiApplication::primaryScreen();
        identity.ids.insert(screen->name(), "MONITOR-1");
        QtScreenModel model(identity);
        const QList<ScreenInfo> screens = model.screens();
        QCOMPARE(screens.size(), QGuiApplication::screens().size());
        const QRect g = screen->geometry();
        QCOMPARE(screens[0].frame, QRectF(g.x(), 0, g.width(), g.height()));
        QCOMPARE(screens[0].displayID, QStringLiteral("MONITOR-1"));
        QCOMPARE(screens[0].screenNumber, QStringLiteral("0"));
        QCOMPARE(screens[0].topPanelHeight, 0.0);
        model.screens();
        QCOMPARE(identity.reads, 1); // asked once, kept

        // y flips at the primary screen's bottom edge; x stays.
        QCOMPARE(model.toDesign(QPointF(10, 100)), QPointF(10, g.height() - 100));
        QCOMPARE(model.toDesign(QRectF(10, 100, 50, 20)), QRectF(10, g.height() - 120, 50, 20));
        QCOMPARE(model.toGlobal(model.toDesign(QRectF(10, 100, 50, 20))), QRectF(10, 100, 50, 20));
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
        if (empty)
            return;
        QVERIFY(isStrictUuid(id));
        QCOMPARE(id, id.toUpper());
        QCOMPARE(DisplayIdentity::idFromEdid(edid), id); // the same monitor, the same text
        QVERIFY(DisplayIdentity::idFromEdid(edid + '\x01') != id);
    }
};

QTEST_MAIN(TestScreenModel)
#include "test_screen_model.moc"
