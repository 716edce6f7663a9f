/*
 * Draws the mascot as ink strokes in a 100 by 100 design space and animates it by repainting from
 * the clock. A timer tick, a setter or a change of the motion preference only requests an update;
 * paintEvent then works out the phase and hands everything to paintOctopusFrame, which keeps
 * nothing between frames. Whether the timer runs is decided in updateTimer alone, from visibility,
 * mood and motion preference, so code that changes one of these has to call it afterwards.
 */
#include "ui/OctopusView.h"

#include "platform/Clock.h"
#include "platform/MotionPreference.h"

#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace {

// 1/12 s rounded up, so the view never draws more than 12 frames a second.
constexpr int kFrameIntervalMs = 84;
// Seconds from 1970-01-01 to 2001-01-01: the phase counts from the latter.
constexpr double kReferenceDateOffset = 978307200.0;

// The width is in design units and scales with the painter: 7 units in a 24-pixel view come out
// about 1.7 pixels wide.
QPen inkPen(const QColor& ink, double width) {
    QPen pen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    return pen;
}

QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& p : points) {
        if (first)
            path.moveTo(p);
        else
            path.lineTo(p);
        first = false;
    }
    return path;
}

// The mascot only decorates: assistive technology is told to pass over it.
class HiddenAccessible final : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
};

// Qt passes the meta-object's class name, so the string has to change if OctopusView is renamed or
// moved into a namespace. Null lets Qt go on to its other factories.
QAccessibleInterface* hiddenMascotFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("OctopusView") && object && object->isWidgetType())
        return new HiddenAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

void paintOctopusFrame(QPainter& painter, const QRectF& rect, OctopusMood mood, bool dark, double phase,
                       bool templ) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);

    // The smaller side sets the scale and the spare length is halved: a 48 × 24 rect gives s =
    // 0.24, a drawing 24 wide, moved 12 to the right.
    const double s = std::min(rect.width(), rect.height()) / 100.0;
    painter.translate(rect.left() + (rect.width() - 100 * s) / 2, rect.top() + (rect.height() - 100 * s) / 2);
    painter.scale(s, s);

    const QColor ink = dark ? Qt::white : Qt::black;
    const QColor fill = dark ? Qt::black : Qt::white;

    // The sway, between -3 and 3 design units: a cycle takes about 0.9 s when recording and 2.1 s
    // in the other animated moods. At phase 0 it is 0, the neutral pose.
    double a = 0;
    if (animates(mood))
        a = 3 * std::sin((mood == OctopusMood::Recording ? 7.0 : 3.0) * phase);

    if (mood == OctopusMood::Finished)
        painter.translate(0, -2); // a finished creature sits a little higher

    // Filled before the strokes, so that the ink covers the edge of the fill.
    if (!templ) {
        QPainterPath head = polyline({{20, 72}, {20, 30}, {33, 17}, {70, 17}, {82, 30}, {82, 72}});
        head.closeSubpath();
        head.setFillRule(Qt::WindingFill);
        painter.fillPath(head, fill);
    }

    painter.setBrush(Qt::NoBrush);
    painter.setPen(inkPen(ink, 7));
    // The arm tips move against each other: with a = 3 the left one rises to 75 while the right
    // one sinks to 81. The three feet below shift sideways together.
    painter.drawPath(
        polyline({{9, 78 - a}, {20, 67}, {20, 30}, {33, 17}, {70, 17}, {82, 30}, {82, 67}, {93, 78 + a}}));
    painter.drawPath(polyline({{36, 73}, {36, 81}, {28 + a, 90}}));
    painter.drawPath(polyline({{51, 73}, {51, 81}, {59 + a, 90}}));
    painter.drawPath(polyline({{66, 73}, {66, 81}, {74 + a, 90}}));

    switch (mood) {
    case OctopusMood::Waiting: {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(22);
        font.setBold(true);
        // As a path, so the glyph scales with the drawing instead of being hinted at the unscaled size.
        QPainterPath mark;
        mark.addText(0, 0, font, QStringLiteral("?"));
        // Centred by the glyph's own bounds, so the mark sits at (51, 49) whatever metrics the
        // system's fixed font has.
        mark.translate(QPointF(51, 49) - mark.boundingRect().center());
        painter.fillPath(mark, ink);
        break;
    }
    case OctopusMood::Finished:
        painter.setPen(inkPen(ink, 5));
        painter.drawPath(polyline({{40, 49}, {48, 56}, {63, 40}}));
        break;
    case OctopusMood::Disconnected:
        painter.setPen(inkPen(ink, 4));
        painter.drawLine(QPointF(42, 43), QPointF(51, 52));
        painter.drawLine(QPointF(51, 43), QPointF(42, 52));
        painter.drawLine(QPointF(59, 56), QPointF(68, 56));
        break;
    default:
        // At phase 0 the sine is 0, not below it, so the cursor stays visible under reduced
        // motion.
        painter.setPen(inkPen(ink, 5));
        painter.drawPath(polyline({{40, 38}, {49, 45}, {40, 52}}));
        // The organizing cursor blinks.
        if (!(mood == OctopusMood::Organizing && std::sin(4 * phase) < 0))
            painter.drawLine(QPointF(56, 54), QPointF(66, 54));
        break;
    }
    painter.restore();
}

// The motion preference is held by reference and must outlive the view. The timer is not started
// here: showEvent does that.
OctopusView::OctopusView(OctopusMood mood, bool dark, QWidget* parent, MotionPreference* motion)
    : QWidget(parent), m_mood(mood), m_dark(dark), m_motion(motion ? *motion : MotionPreference::shared()),
      m_timer(new QTimer(this)) {
    // A static local runs its initializer once, so the factory is installed with the first view
    // and not again for later ones.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(hiddenMascotFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    m_timer->setInterval(kFrameIntervalMs);
    connect(m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(&m_motion, &MotionPreference::reduceMotionChanged, this, [this] {
        updateTimer();
        update();
    });
}

void OctopusView::setMood(OctopusMood mood) {
    if (mood == m_mood)
        return;
    m_mood = mood;
    // Must follow the assignment, since updateTimer reads m_mood.
    updateTimer();
    update();
    emit moodChanged(mood);
}

void OctopusView::setDark(bool dark) {
    if (dark == m_dark)
        return;
    m_dark = dark;
    update();
    emit darkChanged(dark);
}

bool OctopusView::reduceMotion() const {
    return m_motion.reduceMotion();
}

bool OctopusView::isAnimating() const {
    return m_timer->isActive();
}

// Read from the clock instead of counted per tick, so late or dropped frames don't slow the motion
// and views painted together share a pose.
double OctopusView::currentPhase() const {
    if (reduceMotion())
        return 0;
    return Clock::shared().now() - kReferenceDateOffset;
}

QSize OctopusView::sizeHint() const {
    return {24, 24};
}

void OctopusView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintOctopusFrame(painter, QRectF(rect()), m_mood, m_dark, currentPhase(), false);
}

void OctopusView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateTimer();
}

void OctopusView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // By the time hide() brings this event isVisible() is already false, so the timer stops.
    updateTimer();
}

void OctopusView::updateTimer() {
    const bool run = isVisible() && animates(m_mood) && !reduceMotion();
    // Starting a running QTimer restarts its interval, so repeated calls would keep putting off
    // the next frame.
    if (run && !m_timer->isActive())
        m_timer->start();
    else if (!run)
        m_timer->stop();
}
