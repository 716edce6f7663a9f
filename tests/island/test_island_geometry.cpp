/*
 * Checks the arithmetic that places the island's windows, using plain rectangles and points, so no
 * window or display is involved. Each method ending in _data fills a table, and Qt Test runs the
 * method of the same name once per row, which reads its inputs and expected result with QFETCH.
 * The class has no fields and the shared screens are constants, so no test depends on another
 * having run. Many expected numbers rest on a 12 pixel inset from the visible area and a 12 pixel
 * gap between windows, so a change to either shows up in several tables at once.
 */
#include "island/IslandGeometry.h"

#include <QTest>

#include <limits>

using Rects = QList<QRectF>;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const QRectF kLeft(0, 0, 1440, 900);
// The top is at -124 so that the bottom, -124 + 1024, meets kLeft's bottom at 900. The two screens
// share the edge x = 1440, which the drag and overlap rows probe.
const QRectF kRight(1440, -124, 1280, 1024); // bottom-aligned with kLeft
} // namespace

// The island's pure geometry, in Qt's global coordinates (y grows downward).
class TestIslandGeometry : public QObject {
    Q_OBJECT
private slots:
    // The width is twice the shorter distance from the screen's centre to a side of the visible
    // area, less 12 at each end. The height runs from the screen's own top, not the visible top,
    // to 12 above the visible bottom: 900 - 12 = 888.
    void availableSize_data() {
        QTest::addColumn<QRectF>("screen");
        QTest::addColumn<QRectF>("visible");
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("plain screen with a top panel")
            << kLeft << QRectF(0, 24, 1440, 876) << QSizeF(1416, 888);
        // The centre 720 is 620 from the dock's edge at 100, so the width is 2 × 620 - 24 = 1216
        // although the right side has more room. The visible bottom is 24 + 836 = 860, which gives
        // a height of 848.
        QTest::newRow("a dock on the left narrows both sides")
            << kLeft << QRectF(100, 24, 1340, 836) << QSizeF(1216, 848);
        // Both subtractions go negative here, 10 - 24 and 10 - 12, and each side is raised to 1 on
        // its own.
        QTest::newRow("never below 1") << QRectF(0, 0, 10, 10) << QRectF(0, 0, 10, 10) << QSizeF(1, 1);
    }
    void availableSize() {
        QFETCH(QRectF, screen);
        QFETCH(QRectF, visible);
        QFETCH(QSizeF, size);
        QCOMPARE(IslandScreenGeometry::availableSize(screen, visible), size);
    }

    // A destination needs three things: a move of at least 6, a release point on some screen, and
    // a start that was not on that same screen.
    void dragDestination_data() {
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<Rects>("screens");
        QTest::addColumn<int>("destination"); // -1: none
        const Rects two{kLeft, kRight};
        // 1442.9 - 1437 is 5.9, so although the release point is on the other screen the movement
        // is too short to count as a drag.
        QTest::newRow("5.9 across the boundary: a click")
            << QPointF(1437, 400) << QPointF(1442.9, 400) << two << -1;
        QTest::newRow("6.0 across the boundary: a move")
            << QPointF(1437, 400) << QPointF(1443, 400) << two << 1;
        QTest::newRow("the boundary belongs to the right screen")
            << QPointF(1400, 400) << QPointF(1440, 400) << two << 1;
        QTest::newRow("stayed on its screen") << QPointF(100, 800) << QPointF(900, 200) << two << -1;
        QTest::newRow("released off every screen") << QPointF(100, 800) << QPointF(100, -1100) << two << -1;
        QTest::newRow("back to the first screen") << QPointF(2000, 400) << QPointF(300, 400) << two << 0;
        // Overlapping screens: the first that holds the release point decides.
        const Rects overlap{QRectF(0, 0, 1000, 800), QRectF(500, 0, 1000, 800)};
        // The release point 900 lies on both screens and the first is picked. The start 600 is on
        // that one too, so there is no move even though the second screen also holds both points.
        QTest::newRow("first container also holds the start")
            << QPointF(600, 700) << QPointF(900, 700) << overlap << -1;
        // The start 1200 is on the second screen only, while the release point 900 is credited to
        // the first, so this is a move to index 0.
        QTest::newRow("first container, start elsewhere")
            << QPointF(1200, 700) << QPointF(900, 700) << overlap << 0;
        // Stacked screens: row 900 is the lower screen's first, as column 1440 is the right screen's.
        const Rects stacked{kLeft, QRectF(0, 900, 1440, 900)};
        QTest::newRow("the boundary row belongs to the lower screen")
            << QPointF(100, 100) << QPointF(100, 900) << stacked << 1;
        QTest::newRow("just above it, the upper screen")
            << QPointF(100, 1200) << QPointF(100, 899.5) << stacked << 0;
    }
    void dragDestination() {
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        QFETCH(Rects, screens);
        QFETCH(int, destination);
        // An empty result becomes -1, which keeps it distinct from index 0, a valid destination.
        QCOMPARE(IslandScreenGeometry::dragDestination(from, to, screens).value_or(-1), destination);
    }

    // The two directions have different limits: a window counts only if it is less than 2 narrower
    // than the screen, while an uncovered strip between, above or below windows may be exactly 2
    // high.
    void fullscreenCovered_data() {
        QTest::addColumn<Rects>("frames");
        QTest::addColumn<bool>("covered");
        QTest::newRow("one window the screen's size") << Rects{kLeft} << true;
        // The lower window comes first in the list, so the result must not depend on order. The
        // upper one ends at 449 and the lower begins at 451, a gap of 2.
        QTest::newRow("two full-width windows, 2 px gap")
            << Rects{QRectF(0, 451, 1440, 449), QRectF(0, 0, 1440, 449)} << true;
        QTest::newRow("two full-width windows, 3 px gap")
            << Rects{QRectF(0, 451, 1440, 449), QRectF(0, 0, 1440, 448)} << false;
        // The upper window ends at 500, past the start of the lower one at 450. An overlap must
        // not count as a gap, nor reduce what is already covered.
        QTest::newRow("unsorted and overlapping")
            << Rects{QRectF(0, 450, 1440, 450), QRectF(0, 0, 1440, 500)} << true;
        QTest::newRow("2 px narrower does not count") << Rects{QRectF(0, 0, 1438, 900)} << false;
        QTest::newRow("1.9 px narrower counts") << Rects{QRectF(0, 0, 1438.1, 900)} << true;
        QTest::newRow("a 2 px strip left at the top") << Rects{QRectF(0, 2, 1440, 898)} << true;
        QTest::newRow("a 3 px strip left at the bottom") << Rects{QRectF(0, 0, 1440, 897)} << false;
        QTest::newRow("a maximised window below a panel") << Rects{QRectF(0, 24, 1440, 876)} << false;
        QTest::newRow("none") << Rects{} << false;
    }
    void fullscreenCovered() {
        QFETCH(Rects, frames);
        QFETCH(bool, covered);
        QCOMPARE(IslandScreenGeometry::fullscreenCovered(frames, kLeft), covered);
    }

    // The visible area (0, 24, 1440, 836) inset by 12 is (12, 36, 1416, 812), leaving a 320 × 44
    // header a slack of 1096 × 768. The x fraction counts from the left but the y fraction from
    // the bottom: (0.5, 0) gives x = 12 + 548 = 560 and y = 36 + 768 = 804.
    void floatingHeader_data() {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QPointF>("position");
        QTest::addColumn<QRectF>("frame");
        const QSizeF header(320, 44);
        QTest::newRow("defaults: bottom centre") << header << QPointF(0.5, 0) << QRectF(560, 804, 320, 44);
        QTest::newRow("upper right") << header << QPointF(1, 1) << QRectF(1108, 36, 320, 44);
        // -3 becomes 0 and 7 becomes 1, which is the upper left corner of the inset area.
        QTest::newRow("fractions are clamped") << header << QPointF(-3, 7) << QRectF(12, 36, 320, 44);
        // The fallback differs by axis, 0.5 for x and 0 for y, so an unusable stored value lands
        // on the same frame as the defaults row.
        QTest::newRow("not a number: middle, bottom")
            << header << QPointF(kNaN, kNaN) << QRectF(560, 804, 320, 44);
        // The size is cut to the inset area first. No slack remains then, so the fractions 0.3 and
        // 0.7 have no effect.
        QTest::newRow("larger than the area: the area")
            << QSizeF(5000, 5000) << QPointF(0.3, 0.7) << QRectF(12, 36, 1416, 812);
    }
    void floatingHeader() {
        QFETCH(QSizeF, size);
        QFETCH(QPointF, position);
        QFETCH(QRectF, frame);
        QCOMPARE(FloatingScreenGeometry::header(size, QRectF(0, 24, 1440, 836), position), frame);
    }

    // The area is (12, 12, 976, 476); a 320 × 44 frame leaves a slack of 656 × 432.
    void floatingPosition_data() {
        // A distance below 18 from an edge snaps to that edge. The y values are written as 12 +
        // 432 - d, where d is the distance from the bottom, so d = 200 gives the fraction 200 /
        // 432.
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<QPointF>("position");
        QTest::newRow("17 from the left edge sticks to it")
            << QRectF(29, 12 + 432 - 200, 320, 44) << QPointF(0, 200.0 / 432);
        QTest::newRow("18 from the left edge is a fraction")
            << QRectF(30, 12 + 432 - 200, 320, 44) << QPointF(18.0 / 656, 200.0 / 432);
        QTest::newRow("17 from the right edge sticks to it")
            << QRectF(12 + 656 - 17, 12 + 432 - 17, 320, 44) << QPointF(1, 0);
        // Being 18 from the top means 432 - 18 = 414 from the bottom, hence 414 / 432 and not 1.
        // The x distance is 0, which stays 0.
        QTest::newRow("18 from the top edge") << QRectF(12, 12 + 18, 320, 44) << QPointF(0, 414.0 / 432);
        // With a slack of zero a fraction would be a division by zero, so the middle is expected
        // instead.
        QTest::newRow("as large as the area: the middle") << QRectF(12, 12, 976, 476) << QPointF(0.5, 0.5);
        QTest::newRow("larger than the area: the middle")
            << QRectF(0, -1500, 2000, 2000) << QPointF(0.5, 0.5);
    }
    void floatingPosition() {
        QFETCH(QRectF, frame);
        QFETCH(QPointF, position);
        const QPointF got = FloatingScreenGeometry::position(frame, QRectF(0, 0, 1000, 500));
        // qFuzzyCompare compares relative to the size of its arguments and is no use when one of
        // them is 0, as in the snapped rows. Adding 1 to both sides avoids that.
        QVERIFY2(qFuzzyCompare(1 + got.x(), 1 + position.x()) && qFuzzyCompare(1 + got.y(), 1 + position.y()),
                 qPrintable(QStringLiteral("%1, %2").arg(got.x()).arg(got.y())));
    }

    // A position stored from a dropped header puts it back where it was dropped.
    void positionRoundTrip() {
        const QRectF visible(1440, 0, 1280, 1000);
        // Both frames lie outside the snapping distance, otherwise they could not come back
        // unchanged. The inset area starts at x = 1452, so the second frame is exactly 18 from its
        // left edge, the nearest that does not snap.
        for (const QRectF& frame : {QRectF(1900, 656, 320, 44), QRectF(1470, 56, 320, 44)}) {
            const QPointF fractions = FloatingScreenGeometry::position(frame, visible);
            QCOMPARE(FloatingScreenGeometry::header(frame.size(), visible, fractions), frame);
        }
    }

    // The stored text is matched against identifiers first and only then against screen numbers. A
    // match by number also returns the identifier to store in its place.
    void chooseScreen_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("migrated"); // empty: nothing to store
        QTest::newRow("nothing stored: the first") << "" << 0 << "";
        QTest::newRow("an identifier") << "EDID-B" << 1 << "";
        QTest::newRow("a decimal screen number is migrated") << "1" << 1 << "EDID-B";
        // The choice falls back to index 0, but nothing is returned to store, so the screen's
        // identifier is not overwritten while it is absent.
        QTest::newRow("an unknown identifier: the first, kept") << "EDID-Z" << 0 << "";
        QTest::newRow("a screen number beyond the list: the first") << "7" << 0 << "";
        QTest::newRow("an identifier equal to its screen number stays") << "2" << 2 << "";
    }
    void chooseScreen() {
        QFETCH(QString, stored);
        QFETCH(int, index);
        QFETCH(QString, migrated);
        // The last screen has "2" as both identifier and number. That makes the order of the two
        // lookups visible: a match by identifier asks for no migration.
        const QList<ScreenInfo> screens{{kLeft, kLeft, 0, "EDID-A", "0", {}},
                                        {kRight, kRight, 0, "EDID-B", "1", {}},
                                        {QRectF(2720, 300, 800, 600), {}, 0, "2", "2", {}}};
        const PlacementGeometry::ScreenChoice choice = PlacementGeometry::chooseScreen(stored, screens);
        QCOMPARE(choice.index, index);
        QCOMPARE(choice.migrated.value_or(QString()), migrated);
        // With no screens there is no first one to fall back to, so callers must expect -1 before
        // using the index.
        QCOMPARE(PlacementGeometry::chooseScreen(stored, {}).index, -1);
    }

    void largestOverlap_data() {
        QTest::addColumn<QRectF>("header");
        QTest::addColumn<int>("screen");
        // The header spans 1280 to 1600, which puts 160 on each side of 1440. One pixel further
        // right makes it 159 against 161, and the right screen wins.
        QTest::newRow("tie keeps the earlier screen") << QRectF(1280, 356, 320, 44) << 0;
        QTest::newRow("more on the right") << QRectF(1281, 356, 320, 44) << 1;
        QTest::newRow("more on the left") << QRectF(1279, 356, 320, 44) << 0;
        QTest::newRow("on no screen: the first") << QRectF(5000, -4144, 320, 44) << 0;
    }
    void largestOverlap() {
        QFETCH(QRectF, header);
        QFETCH(int, screen);
        QCOMPARE(IslandScreenGeometry::largestOverlap(header, {kLeft, kRight}), screen);
        // A header on no screen still yields 0; only an empty list yields -1.
        QCOMPARE(IslandScreenGeometry::largestOverlap(header, {}), -1);
    }

    // Island mode: the capsule band of a header window 1334 wide on a 1440 screen (centre 720, band 24 high).
    void headerHit_data() {
        // The capsule is 306 wide, 153 to each side of 720, so it reaches from 567 to 873. Its
        // ends and its bottom edge count as hits.
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("hit");
        QTest::newRow("centre") << QPointF(720, 10) << true;
        QTest::newRow("left end") << QPointF(567, 10) << true;
        QTest::newRow("beyond the left end") << QPointF(566.5, 10) << false;
        QTest::newRow("right end") << QPointF(873, 10) << true;
        QTest::newRow("beyond the right end") << QPointF(873.5, 10) << false;
        QTest::newRow("below the band") << QPointF(720, 24.5) << false;
        QTest::newRow("bottom edge of the band") << QPointF(720, 24) << true;
    }
    void headerHit() {
        QFETCH(QPointF, point);
        QFETCH(bool, hit);
        const QRectF header(53, 0, 1334, 24);
        QCOMPARE(IslandScreenGeometry::headerHit(point, header, 24, false), hit);
        // The band holds exactly the hit points (edges aside).
        const QRectF band = IslandScreenGeometry::headerBand(header, 24);
        // The comparison includes all four edges because the rows at 567, 873 and 24 expect a hit
        // exactly on them.
        const bool inBand = point.x() >= band.left() && point.x() <= band.right() &&
                            point.y() >= band.top() && point.y() <= band.bottom();
        QCOMPARE(inBand, hit);
    }

    void floatingHeaderHit() {
        const QRectF header(560, 804, 320, 44);
        // The point is 43 below the header's top, well past a band of 24, and near its left end. A
        // floating header takes hits over its whole frame, so the band height must not matter
        // here.
        QVERIFY(IslandScreenGeometry::headerHit(QPointF(561, 847), header, 24, true));
        QVERIFY(!IslandScreenGeometry::headerHit(QPointF(561, 800), header, 24, true));
    }

    // The band follows the panel's thickness up to 24. A thickness of 0 means no panel and gives
    // the full 24, not an empty band.
    void topBand_data() {
        QTest::addColumn<double>("panel");
        QTest::addColumn<double>("band");
        QTest::newRow("22 thick panel") << 22.0 << 22.0;
        QTest::newRow("30 thick panel") << 30.0 << 24.0;
        QTest::newRow("no panel") << 0.0 << 24.0;
    }
    void topBand() {
        QFETCH(double, panel);
        QFETCH(double, band);
        QCOMPARE(PlacementGeometry::topBandHeight(panel), band);
    }

    // A capsule hanging from the top edge, the body centred 12 below the band, the header the band.
    void islandFrames() {
        PlacementGeometry::IslandInputs in;
        in.frame = kLeft;
        in.visible = QRectF(0, 24, 1440, 876);
        in.windowSize = QSizeF(1334, 888);
        in.topBandHeight = 24;
        in.bodyWidth = 832;
        in.contentHeight = 300;
        in.topicOffset = 0;
        const PlacementGeometry::IslandFrames f = PlacementGeometry::islandFrames(in);
        // The canvas is centred on the screen: 720 - 1334 / 2 = 53.
        QCOMPARE(f.canvas, QRectF(53, 0, 1334, 888));
        // The crop is relative to the canvas, not the screen. The body's left edge on the screen
        // is 720 - 416 = 304, and 304 - 53 = 251; its top is the band's 24 plus 12.
        QCOMPARE(f.crop, QRectF(251, 36, 832, 300));
        QCOMPARE(f.header, QRectF(53, 0, 1334, 24));
        in.contentHeight = 5000; // the crop never reaches past the room below the band
        // The canvas is 888 high and the crop starts at 36, so at most 852 remains.
        QCOMPARE(PlacementGeometry::islandFrames(in).crop, QRectF(251, 36, 832, 852));
        in.contentHeight = 0; // nothing measured yet: one pixel
        QCOMPARE(PlacementGeometry::islandFrames(in).crop.height(), 1.0);
    }

    // The floating header at its default place opens the panel upward; in the exact middle, downward.
    void floatingDirection_data() {
        QTest::addColumn<QPointF>("position");
        QTest::addColumn<bool>("upward");
        QTest::addColumn<double>("viewport");
        // The header's top is at 804 and the inset area's at 36, so 768 less the gap of 12 leaves
        // 756.
        QTest::newRow("defaults") << QPointF(0.5, 0) << true << 876.0 - 96 - 24;
        // The header spans 420 to 464 and both sides offer 372, so this row fixes how a tie is
        // decided.
        QTest::newRow("exact middle: downward") << QPointF(0.5, 0.5) << false << 396.0 - 24;
        QTest::newRow("top") << QPointF(0.5, 1) << false << 820.0 - 40 - 24;
    }
    void floatingDirection() {
        QFETCH(QPointF, position);
        QFETCH(bool, upward);
        QFETCH(double, viewport);
        const QRectF visible(0, 24, 1440, 836);
        const PlacementGeometry::FloatingHeader h =
            PlacementGeometry::floatingHeader(visible, QSizeF(320, 44), position);
        QCOMPARE(h.upward, upward);
        QCOMPARE(h.viewport(), viewport);
        PlacementGeometry::FloatingInputs in{visible, h, QSizeF(832 + 217, 300), 832, 217, 300, 0};
        const PlacementGeometry::FloatingFrames f = PlacementGeometry::floatingFrames(in);
        // The body is centred on the header, the rail strip to its left; the crop is the body, top-aligned.
        QCOMPARE(f.canvas.x() + 217 + 832 / 2.0, h.header.center().x());
        // Going upward the canvas must end 12 above the header, so its top depends on the content
        // height: 804 - 12 - 300 = 492. Going downward it starts 12 below the header whatever the
        // height.
        QCOMPARE(f.canvas.y(), upward ? h.header.top() - 12 - 300 : h.header.bottom() + 12);
        QCOMPARE(f.crop, QRectF(217, 0, 832, 300));
    }

    // Island mode, open: beside the body, never over its title row (the body's frame is the panel's: 500
    // wide, or 832 when wide, centred on 720, its top 12 under the capsule).
    void noticeFrame_data() {
        QTest::addColumn<bool>("floating");
        QTest::addColumn<QRectF>("visible");
        QTest::addColumn<QRectF>("panel");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<double>("railWidth");
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QList<QRectF>>("others");
        QTest::addColumn<QRectF>("frame");
        const QList<QRectF> none;
        const QRectF wide(0, 24, 1440, 876);
        const QRectF body(470, 36, 500, 300);
        const QRectF wideBody(304, 36, 832, 300);
        // The notice is 340 × 68 unless the area is narrower. Here x = 720 - 170 = 550, and y is
        // the capsule's bottom, 24, plus 8.
        QTest::newRow("island: 8 below the capsule, centred")
            << false << wide << body << false << 0.0 << QRectF() << none << QRectF(550, 32, 340, 68);
        QTest::newRow("island: a 300 wide screen") << false << QRectF(0, 24, 300, 876) << body << false << 0.0
                                                   << QRectF() << none << QRectF(12, 32, 276, 68);
        // The body ends at 970, and 12 further is 982. The notice then ends at 1322, inside the
        // area's right limit of 1428.
        QTest::newRow("island open: right of the body, level with its top")
            << false << wide << body << true << 217.0 << QRectF() << none << QRectF(982, 36, 340, 68);
        // To the right it would end at 1148 + 340 = 1488, past 1428. To the left the rail's 217
        // leaves only 87. Below the body, 336 + 12 = 348 fits.
        QTest::newRow("island open, wide: no room beside, below the body")
            << false << wide << wideBody << true << 217.0 << QRectF() << none << QRectF(550, 348, 340, 68);
        // The right side would end at 1548, past the limit of 1538. The left side fits exactly:
        // 364 - 12 - 340 = 12.
        QTest::newRow("island open, wide, no rail: left of the body")
            << false << QRectF(0, 24, 1550, 876) << QRectF(364, 36, 832, 300) << true << 0.0 << QRectF()
            << none << QRectF(12, 36, 340, 68);
        QTest::newRow("island open, the body as tall as the screen: below the capsule")
            << false << wide << QRectF(304, 36, 832, 852) << true << 217.0 << QRectF() << none
            << QRectF(550, 32, 340, 68);
        // The island's other windows: the rail left of the body, the preview with the turn's results right of
        // it (where the notice stood over the list's title and first card).
        QTest::newRow("island open, the results right of the body: below the body")
            << false << wide << body << true << 217.0 << QRectF()
            << QList<QRectF>{QRectF(253, 36, 205, 300), QRectF(982, 36, 360, 300)}
            << QRectF(550, 348, 340, 68);
        // The results end at y = 236, so the notice goes 12 below them, centred on their middle:
        // 1152 - 170 = 982. Centred below the rail it would reach x = 455.5 and cover part of the
        // body, which starts at 400.
        QTest::newRow("island open, the body down to the bottom: below the results")
            << false << wide << QRectF(400, 36, 560, 852) << true << 217.0 << QRectF()
            << QList<QRectF>{QRectF(183, 36, 205, 212), QRectF(972, 36, 360, 200)}
            << QRectF(982, 248, 340, 68);
        // Below the rail the notice covers a strip of the body 55.5 wide, from 304 to 359.5. Under
        // the capsule it would cover 340 × 64 of it, so the place below the rail wins.
        QTest::newRow("island open, no free place: the one covering least")
            << false << wide << QRectF(304, 36, 832, 852) << true << 217.0 << QRectF()
            << QList<QRectF>{QRectF(87, 36, 205, 300)} << QRectF(19.5, 348, 340, 68);
        QTest::newRow("floating: above the header")
            << true << wide << wideBody << false << 0.0 << QRectF(560, 804, 320, 44) << none
            << QRectF(550, 724, 340, 68);
        QTest::newRow("floating: under 80 to the top: below")
            << true << wide << wideBody << false << 0.0 << QRectF(560, 71, 320, 44) << none
            << QRectF(550, 127, 340, 68);
        // The area runs from 782 to 888. Above the header the notice would start at 736, below it
        // at 872 and end at 940, so it is pushed up to 888 - 68 = 820 and overlaps the header.
        QTest::newRow("floating: no room below either")
            << true << QRectF(0, 770, 1440, 130) << wideBody << false << 0.0 << QRectF(560, 816, 320, 44)
            << none << QRectF(550, 820, 340, 68);
        QTest::newRow("floating: kept inside the area")
            << true << wide << wideBody << false << 0.0 << QRectF(0, 804, 100, 44) << none
            << QRectF(12, 724, 340, 68);
        // The preview takes the place above, and below the header the notice would end at 928,
        // past 888. It goes beside the header instead, at 880 + 12 = 892. The header is in the
        // list too, so it also must stay uncovered.
        QTest::newRow("floating: the preview above the header: right of the header")
            << true << wide << wideBody << false << 0.0 << QRectF(560, 804, 320, 44)
            << QList<QRectF>{QRectF(560, 804, 320, 44), QRectF(500, 492, 440, 300)}
            << QRectF(892, 804, 340, 68);
    }
    void noticeFrame() {
        QFETCH(bool, floating);
        QFETCH(QRectF, visible);
        QFETCH(QRectF, panel);
        QFETCH(bool, expanded);
        QFETCH(double, railWidth);
        QFETCH(QRectF, anchor);
        QFETCH(QList<QRectF>, others);
        QFETCH(QRectF, frame);
        PlacementGeometry::NoticeInputs in;
        in.visible = visible;
        in.floating = floating;
        in.panel = panel;
        // This is the island's header band in every row; the floating rows pass their own header
        // as the anchor.
        in.header = QRectF(53, 0, 1334, 24);
        in.anchor = anchor;
        in.expanded = expanded;
        in.railWidth = railWidth;
        in.others = others;
        QCOMPARE(PlacementGeometry::noticeFrame(in), frame);
        // This row expects an overlap, so the checks below cannot hold for it. It is recognised by
        // the word "least" in its tag, so renaming the row would make the test fail.
        if (QByteArray(QTest::currentDataTag()).contains("least"))
            return;
        if (expanded && frame.y() != 32) // below the capsule, over a body as tall as the screen
            QVERIFY(!frame.intersects(panel));
        for (const QRectF& window : others)
            QVERIFY(!frame.intersects(window));
    }
};

// The guiless main creates a QCoreApplication only, so these tests run without a display, and code
// added here cannot use QScreen or widgets.
QTEST_GUILESS_MAIN(TestIslandGeometry)
#include "test_island_geometry.moc"
