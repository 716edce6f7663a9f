#include "platform/x11/X11CompositorWatch.h"
#include "platform/x11/X11DrawnShape.h"
#include "platform/x11/X11Support.h"
#include "platform/x11/X11WindowShape.h"

#include <QExposeEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <memory>

namespace {

// A translucent window that draws a rounded card inset from its edges, as the island's windows do.
class Card final : public QWidget {
public:
    explicit Card(Qt::WindowFlags flags) : QWidget(nullptr, flags) {
        setAttribute(Qt::WA_TranslucentBackground);
    }
    int inset = 10;
    int paints = 0;
    // A part of the card left undrawn.
    QRect hole;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 12, 12);
        painter.fillPath(path, Qt::white);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(hole, Qt::transparent);
    }
};

// The window's bounding region as the X server has it; none while the window is not cut. Asked on a
// connection of its own, apart from Qt's.
std::optional<QRegion> serverBounding(const QWidget& window) {
    // What this application sent has reached the server.
    x11::take<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply, x11::connection(),
                                           xcb_get_input_focus(x11::connection()));
    const std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    Display* d = display.get();
    if (!d)
        return std::nullopt;
    Bool shaped = False;
    Bool clipShaped = False;
    int x = 0, y = 0, cx = 0, cy = 0;
    unsigned int w = 0, h = 0, cw = 0, ch = 0;
    XShapeQueryExtents(d, Window(window.winId()), &shaped, &x, &y, &w, &h, &clipShaped, &cx, &cy, &cw, &ch);
    if (!shaped)
        return std::nullopt;
    int count = 0;
    int ordering = 0;
    XRectangle* rects = XShapeGetRectangles(d, Window(window.winId()), ShapeBounding, &count, &ordering);
    QRegion region;
    for (int i = 0; i < count; ++i)
        region |= QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    if (rects)
        XFree(rects);
    return region;
}

// Another client that owns the compositing manager's selection, as a compositor does while it runs; it lets
// go when it leaves.
struct StandInCompositor {
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection{xcb_connect(nullptr, nullptr),
                                                                              xcb_disconnect};
    bool start() {
        xcb_connection_t* c = connection.get();
        if (xcb_connection_has_error(c))
            return false;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t owner = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_set_selection_owner(c, owner, x11::atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        return xcb_flush(c) > 0;
    }
    void stop() { connection.reset(); }
};

} // namespace

// A translucent window cut to what it draws while no compositor runs (Xvfb alone), whole while one does.
class TestWindowShapeX11 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs the xcb platform");
    }

    // The pixels drawn at least half opaque, as y-x banded rectangles.
    void drawnRegion_data() {
        QTest::addColumn<int>("alpha");
        QTest::addColumn<QList<QRect>>("drawn");
        QTest::addColumn<QRegion>("expected");
        QTest::newRow("nothing") << 255 << QList<QRect>{} << QRegion();
        QTest::newRow("one block") << 255 << QList<QRect>{QRect(10, 5, 30, 20)} << QRegion(10, 5, 30, 20);
        QTest::newRow("half opaque counts")
            << 128 << QList<QRect>{QRect(10, 5, 30, 20)} << QRegion(10, 5, 30, 20);
        QTest::newRow("less does not") << 127 << QList<QRect>{QRect(10, 5, 30, 20)} << QRegion();
        QTest::newRow("two blocks and a gap")
            << 255 << QList<QRect>{QRect(0, 0, 10, 40), QRect(20, 10, 30, 10)}
            << (QRegion(0, 0, 10, 40) | QRegion(20, 10, 30, 10));
        QTest::newRow("to the edges") << 255 << QList<QRect>{QRect(0, 0, 50, 40)} << QRegion(0, 0, 50, 40);
    }
    void drawnRegion() {
        QFETCH(int, alpha);
        QFETCH(QList<QRect>, drawn);
        QFETCH(QRegion, expected);
        QImage image(50, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        for (const QRect& r : drawn)
            painter.fillRect(r, QColor(20, 40, 60, alpha));
        painter.end();
        QCOMPARE(X11DrawnShape::drawnRegion(image), expected);
        // Another format reads the same.
        QCOMPARE(X11DrawnShape::drawnRegion(image.convertToFormat(QImage::Format_RGBA8888)), expected);
        // A part of the image reads as the same part of the whole.
        for (const QRect& area : {QRect(15, 8, 20, 25), QRect(0, 0, 50, 1), QRect(40, 30, 30, 30)})
            QCOMPARE(X11DrawnShape::drawnRegion(image, area), expected & (area & image.rect()));
    }

    // Without a compositor the window is cut to its card, and follows it when it draws another; a compositor
    // that starts makes it whole, one that stops cuts it again.
    void cutToTheDrawingAndFollowsTheCompositor() {
        X11WindowShape windowShape;
        QVERIFY(!windowShape.compositor().composited());
        Card card(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        card.setGeometry(100, 100, 200, 120);
        windowShape.clipToDrawing(&card);
        windowShape.clipToDrawing(&card); // once is enough
        QCOMPARE(card.findChildren<X11DrawnShape*>().size(), 1);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));

        const QImage drawn = card.grab().toImage();
        const QRegion expected = X11DrawnShape::drawnRegion(drawn);
        QVERIFY(expected.contains(QPoint(100, 60)));
        QVERIFY(!expected.contains(QPoint(10, 10))); // the rounded corner
        QVERIFY(!expected.contains(QPoint(5, 60)));  // the inset
        QTRY_COMPARE(serverBounding(card), std::optional<QRegion>(expected));

        card.inset = 30;
        card.update();
        QTRY_COMPARE(serverBounding(card),
                     std::optional<QRegion>(X11DrawnShape::drawnRegion(card.grab().toImage())));
        QVERIFY(!serverBounding(card)->contains(QPoint(20, 60)));

        StandInCompositor compositor;
        QVERIFY(compositor.start());
        QTRY_VERIFY(windowShape.compositor().composited());
        QTRY_COMPARE(serverBounding(card), std::nullopt);
        // Drawing on with the compositor leaves the window whole.
        const int paints = card.paints;
        card.inset = 10;
        card.update();
        QTRY_VERIFY(card.paints > paints);
        QCoreApplication::processEvents(); // what runs once the repaint is out
        QCOMPARE(serverBounding(card), std::nullopt);

        compositor.stop();
        QTRY_VERIFY(!windowShape.compositor().composited());
        QTRY_COMPARE(serverBounding(card), std::optional<QRegion>(expected));
    }

    // A repaint reads again only what it repainted: a small update inside the card (a caret's blink) reads no
    // whole picture and keeps the cut, one that opens a hole in the card cuts the hole out and one that closes it
    // fills it in; an opaque child that shows over the transparent edge, and a resize, read the whole picture.
    void repaintReadsWhatItRepainted() {
        X11WindowShape windowShape;
        Card card(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        card.setGeometry(100, 100, 200, 120);
        windowShape.clipToDrawing(&card);
        auto* opaque = new QWidget(&card);
        opaque->setAutoFillBackground(true);
        opaque->setGeometry(0, 50, 10, 20); // over the card's transparent inset
        opaque->hide();
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        X11DrawnShape* shape = X11DrawnShape::of(&card);
        QVERIFY(shape);
        const QRegion whole = X11DrawnShape::drawnRegion(card.grab().toImage());
        QTRY_COMPARE(serverBounding(card), std::optional<QRegion>(whole));
        QTRY_VERIFY(shape->fullReads() >
                    0); // the first picture in the backing store (the cut came from a rendering)
        const quint64 reads = shape->fullReads();
        auto repaint = [&](const QRect& area) {
            const int paints = card.paints;
            card.update(area);
            QTRY_VERIFY(card.paints > paints);
            QCoreApplication::processEvents(); // what runs once the repaint is out
        };

        repaint(QRect(60, 50, 2, 16)); // a caret
        QCOMPARE(serverBounding(card), std::optional<QRegion>(whole));
        card.hole = QRect(80, 50, 20, 20);
        repaint(card.hole);
        QTRY_COMPARE(serverBounding(card), std::optional<QRegion>(whole - QRegion(card.hole)));
        card.hole = QRect();
        repaint(QRect(80, 50, 20, 20));
        QTRY_COMPARE(serverBounding(card), std::optional<QRegion>(whole));
        QCOMPARE(shape->fullReads(), reads);

        // A cut made before the child has painted (the limit changes meanwhile) reads it again once it has, even
        // with a cut queued before that repaint (by an expose, as the server sends when a cut grows).
        QExposeEvent expose(QRegion(0, 0, 200, 120));
        QCoreApplication::sendEvent(card.windowHandle(), &expose);
        opaque->show();
        shape->setLimit(QRegion(0, 0, 1000, 1000));
        QTRY_VERIFY(serverBounding(card)->contains(QPoint(5, 60)));
        QVERIFY(shape->fullReads() > reads);
        opaque->hide();
        QTRY_VERIFY(!serverBounding(card)->contains(QPoint(5, 60)));

        shape->setLimit(std::nullopt);
        const quint64 before = shape->fullReads();
        card.resize(240, 140);
        QTRY_COMPARE(serverBounding(card),
                     std::optional<QRegion>(X11DrawnShape::drawnRegion(card.grab().toImage())));
        QVERIFY(serverBounding(card)->contains(QPoint(200, 100)));
        QVERIFY(shape->fullReads() > before);
    }

    // A native child (it draws by itself) is in the cut while it shows, where it is. The window's widgets are
    // searched for native children only when one comes or goes: a caret's blink searches nothing.
    void nativeChildrenStayInTheCut() {
        X11WindowShape windowShape;
        Card card(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        card.setGeometry(100, 100, 200, 120);
        windowShape.clipToDrawing(&card);
        for (int i = 0; i < 40; ++i)
            new QWidget(&card); // plain children, as a page has many
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        X11DrawnShape* shape = X11DrawnShape::of(&card);
        QVERIFY(shape);
        const QRegion whole = X11DrawnShape::drawnRegion(card.grab().toImage());
        QTRY_COMPARE(serverBounding(card), std::optional<QRegion>(whole));
        const auto blink = [&] {
            for (int i = 0; i < 3; ++i) {
                const int paints = card.paints;
                card.update(QRect(60, 50, 2, 16));
                QTRY_VERIFY(card.paints > paints);
                QCoreApplication::processEvents(); // what runs once the repaint is out
            }
        };
        QTRY_VERIFY(shape->fullReads() > 0); // the first cut after a repaint has run
        const quint64 searches = shape->nativeSearches();
        const quint64 opaqueSearches = shape->opaqueSearches();
        blink();
        QCOMPARE(shape->nativeSearches(), searches);
        QCOMPARE(shape->opaqueSearches(), opaqueSearches);
        QCOMPARE(serverBounding(card), std::optional<QRegion>(whole));

        auto* video = new QWidget(&card);
        video->setGeometry(0, 20, 8, 20); // over the card's transparent inset
        video->winId(); // (its siblings, the plain children, turn native too, and are in the cut from now on)
        video->show();
        QTRY_VERIFY(serverBounding(card)->contains(QPoint(4, 30)));
        video->hide();
        QTRY_VERIFY(!serverBounding(card)->contains(QPoint(4, 30)));
        video->move(0, 70);
        video->show();
        QTRY_VERIFY(serverBounding(card)->contains(QPoint(4, 80)));
        QVERIFY(!serverBounding(card)->contains(QPoint(4, 30)));
        const quint64 known = shape->nativeSearches();
        blink();
        QCOMPARE(shape->nativeSearches(), known);
        QVERIFY(serverBounding(card)->contains(QPoint(4, 80)));
        delete video;
        QTRY_VERIFY(!serverBounding(card)->contains(QPoint(4, 80)));
    }

    // An opaque widget deep in the window is in the cut once it shows, also after it was moved to another
    // container, and out of it once hidden with its container; a blink works out nothing of what the children
    // cover.
    void opaqueChildrenFollowedBelowTheWindow() {
        X11WindowShape windowShape;
        Card card(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        card.setGeometry(100, 100, 200, 120);
        windowShape.clipToDrawing(&card);
        auto* container = new QWidget(&card);
        container->setGeometry(0, 0, 200, 120);
        auto* opaque = new QWidget(container);
        opaque->setAutoFillBackground(true);
        opaque->setGeometry(80, 50, 8, 8); // inside the card
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        X11DrawnShape* shape = X11DrawnShape::of(&card);
        QVERIFY(shape);
        QTRY_COMPARE(serverBounding(card),
                     std::optional<QRegion>(X11DrawnShape::drawnRegion(card.grab().toImage())));
        QTRY_VERIFY(shape->fullReads() > 0); // the first cut after a repaint has run
        const quint64 searches = shape->opaqueSearches();
        for (int i = 0; i < 3; ++i) {
            const int paints = card.paints;
            card.update(QRect(60, 50, 2, 16)); // a caret
            QTRY_VERIFY(card.paints > paints);
            QCoreApplication::processEvents(); // what runs once the repaint is out
        }
        QCOMPARE(shape->opaqueSearches(), searches);

        auto* edge = new QWidget(container); // over the card's transparent inset
        edge->setAutoFillBackground(true);
        edge->setGeometry(0, 20, 8, 8);
        edge->show();
        QTRY_VERIFY(serverBounding(card)->contains(QPoint(4, 24)));
        container->hide();
        QTRY_VERIFY(!serverBounding(card)->contains(QPoint(4, 24)));
        auto* other = new QWidget(&card); // a new container, shown at once
        other->setGeometry(0, 0, 200, 120);
        other->show();
        edge->setParent(other);
        edge->move(0, 90);
        edge->show();
        QTRY_VERIFY(serverBounding(card)->contains(QPoint(4, 94)));
        QVERIFY(!serverBounding(card)->contains(QPoint(4, 24)));
    }

    // A window shown again maps already cut: the cut is made from its rendering before it maps.
    void mapsAlreadyCut() {
        X11WindowShape windowShape;
        Card card(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        card.setGeometry(100, 100, 200, 120);
        windowShape.clipToDrawing(&card);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        card.hide();
        card.inset = 40;
        card.resize(240, 140);
        card.show(); // the server has the new cut before the window maps
        const QRegion expected = X11DrawnShape::drawnRegion(card.grab().toImage());
        QCOMPARE(serverBounding(card), std::optional<QRegion>(expected));
    }

    // A managed window's frame is cut to its input region as well: the drawing is cut to that.
    void managedWindowKeepsItsInputCut() {
        X11WindowShape windowShape;
        Card card(Qt::Tool | Qt::FramelessWindowHint);
        card.setGeometry(100, 100, 200, 120);
        windowShape.clipToDrawing(&card);
        windowShape.setInputRegion(&card, QRegion(0, 0, 100, 120));
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        const QRegion drawn = X11DrawnShape::drawnRegion(card.grab().toImage());
        QTRY_COMPARE(serverBounding(card), std::optional<QRegion>(drawn & QRegion(0, 0, 100, 120)));
        windowShape.setInputRegion(&card, std::nullopt);
        QTRY_COMPARE(serverBounding(card), std::optional<QRegion>(drawn));
    }
};

QTEST_MAIN(TestWindowShapeX11)
#include "test_window_shape_x11.moc"
