/*
 * Checks the octopus moods, the frames paintOctopusFrame draws for them and the widget that
 * animates them. A slot with a matching _data function runs once per row, and QFETCH reads the
 * row's columns by name. Frame tests paint into transparent off-screen images and read single
 * pixels back. Widget tests steer OctopusView through a fake motion preference and a fake clock,
 * so a second passes without waiting for it.
 */
#include "codex/OctopusMood.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeMotionPreference.h"
#include "ui/OctopusView.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QTimer>

namespace {

// Pixels the drawing leaves alone keep alpha 0, which the corner and empty-column checks depend
// on.
QImage render(OctopusMood mood, bool dark, QSize size, double phase = 0) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintOctopusFrame(painter, QRectF(QPointF(0, 0), QSizeF(size)), mood, dark, phase, false);
    // Locals are destroyed only after the return value is made, so without this the painter would
    // still be active on the image being returned.
    painter.end();
    return image;
}

// Looks at alpha alone, so even a faint antialiased pixel counts as drawn. The column must lie
// within the image.
bool columnEmpty(const QImage& image, int x) {
    for (int y = 0; y < image.height(); ++y) {
        if (qAlpha(image.pixel(x, y)) != 0)
            return false;
    }
    return true;
}

} // namespace

class TestMascot : public QObject {
    Q_OBJECT
private slots:
    void moods_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<bool>("known");
        QTest::addColumn<bool>("animated");
        QTest::newRow("idle") << "idle" << true << false;
        QTest::newRow("working") << "working" << true << true;
        QTest::newRow("waiting") << "waiting" << true << false;
        QTest::newRow("finished") << "finished" << true << false;
        QTest::newRow("disconnected") << "disconnected" << true << false;
        QTest::newRow("recording") << "recording" << true << true;
        QTest::newRow("organizing") << "organizing" << true << true;
        QTest::newRow("greeting") << "greeting" << true << true;
        QTest::newRow("recap") << "recap" << true << false;
        // Matching is exact: another case, empty text or a leading space must give no mood at all
        // rather than a default one.
        QTest::newRow("capitalised") << "Idle" << false << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("padded") << " working" << false << false;
    }
    void moods() {
        QFETCH(QString, raw);
        QFETCH(bool, known);
        QFETCH(bool, animated);
        const std::optional<OctopusMood> mood = octopusMoodFromRaw(raw);
        QCOMPARE(mood.has_value(), known);
        // An unknown text has no mood to read, and the lines below dereference the optional.
        if (!mood)
            return;
        QCOMPARE(rawValue(*mood), raw);
        QCOMPARE(animates(*mood), animated);
    }

    void declaredOrder() {
        QStringList raws;
        for (OctopusMood mood : allOctopusMoods())
            raws << rawValue(mood);
        // Pins the order and the full set, so a mood added, removed or moved in allOctopusMoods()
        // fails here until this list changes too. The rows of moods() have to be extended
        // separately.
        QCOMPARE(raws, QStringList({"idle", "working", "waiting", "finished", "disconnected", "recording",
                                    "organizing", "greeting", "recap"}));
    }

    // Every mood, light and dark, goes to the build folder for a look; the colours are checked where they
    // must be.
    void everyMoodRenders() {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/mascot");
        QVERIFY(QDir().mkpath(folder));
        for (bool dark : {false, true}) {
            // qRgb() sets alpha to 255, so the comparisons below also require these pixels to be
            // fully opaque.
            const QRgb ink = dark ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
            const QRgb fill = dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
            for (OctopusMood mood : allOctopusMoods()) {
                const QImage image = render(mood, dark, {200, 200}, 0.4);
                const QString name = rawValue(mood) + (dark ? "-dark" : "-light");
                QVERIFY(image.save(folder + "/" + name + ".png"));
                // The finished pose sits two design units higher. At 200 pixels for 100 units that
                // is 4 pixels, so its head is sampled at y = 96 instead of 100.
                const int lift = mood == OctopusMood::Finished ? -4 : 0;
                QCOMPARE(image.pixel(40, 100 + lift), ink);  // left side of the head
                QCOMPARE(image.pixel(160, 100 + lift), ink); // right side
                QCOMPARE(image.pixel(60, 130 + lift), fill); // inside the head, below the face
                QCOMPARE(qAlpha(image.pixel(4, 4)), 0);      // corners stay clear
                QCOMPARE(qAlpha(image.pixel(196, 4)), 0);
            }
        }
    }

    void faces_data() {
        QTest::addColumn<OctopusMood>("mood");
        QTest::addColumn<double>("phase");
        QTest::addColumn<QPoint>("point"); // in design units
        QTest::addColumn<bool>("inked");
        QTest::newRow("prompt underscore") << OctopusMood::Idle << 0.0 << QPoint(61, 54) << true;
        QTest::newRow("recap has the prompt") << OctopusMood::Recap << 0.0 << QPoint(61, 54) << true;
        // Points for the finished mood are given before its lift: faces() takes 2 from y, so (48,
        // 54) is read at (48, 52).
        QTest::newRow("check mark") << OctopusMood::Finished << 0.0 << QPoint(48, 54) << true;
        QTest::newRow("no underscore when finished")
            << OctopusMood::Finished << 0.0 << QPoint(64, 52) << false;
        QTest::newRow("cross") << OctopusMood::Disconnected << 0.0 << QPoint(46, 47) << true;
        QTest::newRow("flat mouth") << OctopusMood::Disconnected << 0.0 << QPoint(64, 56) << true;
        // sin(4 × 1) < 0 hides the organizing cursor; sin(4 × 0.2) > 0 shows it.
        QTest::newRow("cursor off") << OctopusMood::Organizing << 1.0 << QPoint(61, 54) << false;
        QTest::newRow("cursor on") << OctopusMood::Organizing << 0.2 << QPoint(61, 54) << true;
    }
    void faces() {
        QFETCH(OctopusMood, mood);
        QFETCH(double, phase);
        QFETCH(QPoint, point);
        QFETCH(bool, inked);
        // At 100 by 100 pixels one design unit is one pixel, so the points of the rows need no
        // scaling.
        const QImage image = render(mood, false, {100, 100}, phase);
        const int y = point.y() + (mood == OctopusMood::Finished ? -2 : 0);
        // Only pure opaque black counts as ink. A row expecting no ink therefore accepts any other
        // colour, including a blended edge.
        QCOMPARE(image.pixel(point.x(), y) == qRgb(0, 0, 0), inked);
    }

    // A wide frame draws the creature square, centred horizontally.
    void fitsIntoRectangles() {
        // The square's side is the shorter one, 20, and centring leaves (40 - 20) / 2 = 10 columns
        // on each side. Columns 0 to 9 and 30 to 39 must stay empty.
        const QImage image = render(OctopusMood::Idle, false, {40, 20});
        for (int x = 0; x < 10; ++x) {
            QVERIFY2(columnEmpty(image, x), qPrintable(QString::number(x)));
            QVERIFY2(columnEmpty(image, 39 - x), qPrintable(QString::number(39 - x)));
        }
        // Both columns lie inside the square from 10 to 29. Without them a frame with nothing
        // drawn would pass.
        QVERIFY(!columnEmpty(image, 14));
        QVERIFY(!columnEmpty(image, 26));
    }

    void motion_data() {
        QTest::addColumn<OctopusMood>("mood");
        QTest::addColumn<bool>("reduce");
        QTest::addColumn<bool>("moves");
        QTest::newRow("working") << OctopusMood::Working << false << true;
        QTest::newRow("recording") << OctopusMood::Recording << false << true;
        QTest::newRow("greeting") << OctopusMood::Greeting << false << true;
        QTest::newRow("working, reduced") << OctopusMood::Working << true << false;
        QTest::newRow("recording, reduced") << OctopusMood::Recording << true << false;
        QTest::newRow("organizing, reduced") << OctopusMood::Organizing << true << false;
        // Motion is allowed in these rows, so it is the mood alone that keeps the view still.
        QTest::newRow("idle is still") << OctopusMood::Idle << false << false;
        QTest::newRow("recap is still") << OctopusMood::Recap << false << false;
    }
    // Two frames a second apart: the same under reduced motion or in a still mood, different otherwise.
    void motion() {
        QFETCH(OctopusMood, mood);
        QFETCH(bool, reduce);
        QFETCH(bool, moves);
        // Declared before the view, so it is destroyed after it: the view is given a pointer to
        // it.
        FakeMotionPreference motion(reduce);
        FakeClock clock(1'700'000'000.0);
        OctopusView view(mood, false, nullptr, &motion);
        view.resize(120, 120);
        view.show();
        QCOMPARE(view.isAnimating(), moves);
        const QImage first = view.grab().toImage();
        clock.advance(1.0);
        const QImage second = view.grab().toImage();
        QCOMPARE(first != second, moves);
        if (reduce) {
            // Still means the rest pose: the same as a frame drawn at phase 0.
            QImage still(first.size(), first.format());
            // A QImage made from a size and format starts with undefined pixels, so the comparison
            // needs this fill.
            still.fill(Qt::transparent);
            QPainter painter(&still);
            paintOctopusFrame(painter, QRectF(still.rect()), mood, false, 0, false);
            painter.end();
            QCOMPARE(first.convertToFormat(QImage::Format_ARGB32),
                     still.convertToFormat(QImage::Format_ARGB32));
        }
    }

    // The interface must still exist; it is the invisible flag in its state that tells assistive
    // technology to pass over the mascot.
    void hiddenFromAccessibility() {
        OctopusView view(OctopusMood::Idle, false);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(accessible);
        QVERIFY(accessible->state().invisible);
    }

    // The frame timer runs only while the mascot is shown, moves and motion is allowed, at most 12 frames a
    // second.
    void timerFollowsVisibility() {
        FakeMotionPreference motion(false);
        QWidget window;
        // The window deletes the view as its child, and motion, declared before the window,
        // outlives both.
        auto* view = new OctopusView(OctopusMood::Working, true, &window, &motion);
        QVERIFY(!view->isAnimating());
        window.show();
        QVERIFY(view->isAnimating());
        const auto timers = view->findChildren<QTimer*>();
        QCOMPARE(timers.size(), 1);
        // Integer division makes the bound 83 ms; a timer at 60 frames a second, about 16 ms,
        // would fail.
        QVERIFY(timers.first()->interval() >= 1000 / 12);
        // Only the parent is hidden here, so the view must notice losing visibility through its
        // window.
        window.hide();
        QVERIFY(!view->isAnimating());
        window.show();
        QVERIFY(view->isAnimating());
        // The window stays shown from here on, so the timer has to follow the mood change itself,
        // in both directions.
        view->setMood(OctopusMood::Finished);
        QVERIFY(!view->isAnimating());
        view->setMood(OctopusMood::Organizing);
        QVERIFY(view->isAnimating());
        // The mood is still an animated one, so the view must react to the preference changing
        // while it runs, not just read it when shown.
        motion.set(true);
        QVERIFY(!view->isAnimating());
        motion.set(false);
        QVERIFY(view->isAnimating());
        // Hides the view alone while its window stays visible, the counterpart of hiding the
        // window above.
        view->hide();
        QVERIFY(!view->isAnimating());
    }
};

// QTEST_MAIN supplies main() with the application object that widgets need. The moc include below
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestMascot)
#include "test_mascot.moc"
