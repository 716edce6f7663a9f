/*
 * Checks the panel geometry as pure arithmetic, with no window or screen behind it. Each row of
 * the data function holds one set of placement inputs with the frame and stacking expected, and
 * the test body copies the row into an input struct, places it and compares both results. The rows
 * run from a body centred in its anchor, through a body with no room beside it, to floating
 * content with a frame of its own. A separate test pins the sizes wanted before any room limits
 * them.
 */
#include "content/ResultPreviewPlacement.h"

#include <QTest>

// QTest carries cells by metatype, so the optional has to be declared as one, at global scope and
// ahead of its first use as a column.
Q_DECLARE_METATYPE(std::optional<QRectF>)

// Where the preview panel goes beside the island, in Qt's global coordinates (y grows downward).
class TestPreviewPlacement : public QObject {
    Q_OBJECT

private slots:
    // Cells must follow the column order below. QTest checks their types, but the adjacent bools
    // or doubles can be swapped without any complaint.
    void place_data() {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<std::optional<QRectF>>("content"); // floating mode
        QTest::addColumn<std::optional<QRectF>>("topic");
        QTest::addColumn<double>("contentWidth");
        QTest::addColumn<double>("topInset");
        QTest::addColumn<double>("contentHeight");
        QTest::addColumn<bool>("artifacts");
        QTest::addColumn<bool>("resource");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<double>("artifactHeight");
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<bool>("stacked");

        const QRectF a(0, 0, 1440, 875);
        const QRectF b(12, 12, 1416, 851);
        const std::optional<QRectF> none;
        // The body is centred in the anchor: 1440 / 2 + 500 / 2 = 970, plus a gap of 12 gives x =
        // 982. An inset of 0 would put the top at 0, so the bounds' top of 12 holds.
        QTest::newRow("list alone") << a << b << none << none << 500.0 << 0.0 << 400.0 << true << false
                                    << false << 440.0 << QRectF(982, 12, 220, 440) << false;
        QTest::newRow("list alone shrinks to its height")
            << a << b << none << none << 500.0 << 0.0 << 400.0 << true << false << false << 300.0
            << QRectF(982, 12, 220, 300) << false;
        // The bounds end at 12 + 1416 = 1428, which leaves 1428 - 982 = 446, less than the 480 an
        // item alone prefers.
        QTest::newRow("item alone, room reaches the bounds exactly")
            << a << b << none << none << 500.0 << 0.0 << 400.0 << false << true << false << 440.0
            << QRectF(982, 12, 446, 440) << false;
        QTest::newRow("item beside the list, narrow: stacked")
            << a << b << none << none << 500.0 << 0.0 << 400.0 << true << true << false << 440.0
            << QRectF(982, 12, 446, 700) << true;
        // Same frame as the row before: expanding gains nothing here.
        QTest::newRow("item beside the list, narrow, expanded")
            << a << b << none << none << 500.0 << 0.0 << 400.0 << true << true << true << 440.0
            << QRectF(982, 12, 446, 700) << true;
        QTest::newRow("wide body, list alone")
            << a << b << none << none << 832.0 << 0.0 << 400.0 << true << false << false << 440.0
            << QRectF(1148, 12, 220, 440) << false;
        // 720 + 416 + 12 = 1148 leaves 280, and the item narrows to that rather than moving below
        // the body.
        QTest::newRow("wide body, item alone")
            << a << b << none << none << 832.0 << 0.0 << 400.0 << false << true << false << 440.0
            << QRectF(1148, 12, 280, 440) << false;

        const QRectF a2(0, 0, 1920, 1155);
        const QRectF b2(12, 12, 1896, 1131);
        // 960 + 250 + 12 = 1222 leaves 1908 - 1222 = 686, short of the preferred 712 but enough to
        // keep list and item side by side. The inset of 40 is past the bounds' top, so it sets y.
        QTest::newRow("large screen, item with the list")
            << a2 << b2 << none << none << 500.0 << 40.0 << 400.0 << true << true << false << 440.0
            << QRectF(1222, 40, 686, 440) << false;
        QTest::newRow("large screen, item with the list, expanded")
            << a2 << b2 << none << none << 500.0 << 40.0 << 400.0 << true << true << true << 440.0
            << QRectF(1222, 40, 686, 700) << false;

        // The body's right edge, 412 + 416 = 828, is already past the bounds' 812. The full height
        // of 440 is kept by ending on the bounds' bottom: 612 - 440 = 172.
        QTest::newRow("no room right of the body: below it")
            << QRectF(0, 0, 824, 624) << QRectF(12, 12, 800, 600) << none << none << 832.0 << 0.0 << 300.0
            << false << true << false << 440.0 << QRectF(12, 172, 480, 440) << false;

        // The content's own frame decides here: x = 100 + 500 + 12 = 612 and y is its top, 75, not
        // the inset of 40.
        QTest::newRow("floating, beside on the right")
            << a << b << std::optional<QRectF>(QRectF(100, 75, 500, 500)) << none << 500.0 << 40.0 << 0.0
            << false << true << false << 440.0 << QRectF(612, 75, 480, 440) << false;
        // The content ends at 1422, so nothing fits beside it. The panel starts 12 under the rail,
        // 585 + 40 + 12 = 637, and its height is cut to 863 - 637 = 226.
        QTest::newRow("floating, under the rail")
            << a << b << std::optional<QRectF>(QRectF(12, 75, 1410, 500))
            << std::optional<QRectF>(QRectF(12, 585, 1410, 40)) << 500.0 << 40.0 << 0.0 << false << true
            << false << 440.0 << QRectF(12, 637, 480, 226) << false;
        // The rail within 13 of the bounds' bottom: the panel would start below the bounds (12, 867, 480, 1).
        QTest::newRow("floating, rail at the bottom stays inside the bounds")
            << a << b << std::optional<QRectF>(QRectF(12, 75, 1410, 500))
            << std::optional<QRectF>(QRectF(12, 815, 1410, 40)) << 500.0 << 40.0 << 0.0 << false << true
            << false << 440.0 << QRectF(12, 862, 480, 1) << false;
    }

    void place() {
        QFETCH(QRectF, anchor);
        QFETCH(QRectF, bounds);
        QFETCH(std::optional<QRectF>, content);
        QFETCH(std::optional<QRectF>, topic);
        QFETCH(double, contentWidth);
        QFETCH(double, topInset);
        QFETCH(double, contentHeight);
        QFETCH(bool, artifacts);
        QFETCH(bool, resource);
        QFETCH(bool, expanded);
        QFETCH(double, artifactHeight);
        QFETCH(QRectF, frame);
        QFETCH(bool, stacked);

        ResultPreviewPlacement::Inputs in;
        in.anchor = anchor;
        in.bounds = bounds;
        in.contentFrame = content;
        in.topicFrame = topic;
        in.contentWidth = contentWidth;
        in.topInset = topInset;
        in.contentHeight = contentHeight;
        in.hasArtifacts = artifacts;
        in.hasResource = resource;
        in.expanded = expanded;
        in.artifactHeight = artifactHeight;
        const ResultPreviewPlacement::Placement placement = ResultPreviewPlacement::place(in);
        // A failed comparison returns from the test, so the stacking is only compared once the
        // frame matches.
        QCOMPARE(placement.frame, frame);
        QCOMPARE(placement.stacked, stacked);
    }

    void preferredSizes() {
        using ResultPreviewPlacement::preferredSize;
        // With the first flag set, the other two change nothing: the list's width and the given
        // height are the result.
        QCOMPARE(preferredSize(true, true, true, 300), QSizeF(220, 300));
        QCOMPARE(preferredSize(false, false, false, 440), QSizeF(480, 440));
        QCOMPARE(preferredSize(false, false, true, 440), QSizeF(760, 700));
        // The list beside the item adds its 220 and a gap of 12: 480 + 232 = 712, and 760 + 232 =
        // 992 when expanded.
        QCOMPARE(preferredSize(false, true, false, 440), QSizeF(712, 440));
        QCOMPARE(preferredSize(false, true, true, 440), QSizeF(992, 700));
    }
};

QTEST_GUILESS_MAIN(TestPreviewPlacement)
#include "test_preview_placement.moc"
