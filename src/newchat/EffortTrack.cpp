/*
 * Draws a horizontal slider with one stop per reasoning level and turns pointer, arrow key and
 * accessibility input into signals. Input never changes the selection: a drag emits preview, a
 * release or a step emits commit, and the knob moves when the owner answers with setSelected. The
 * knob's position is counted in levels and can lie between two stops while it is animated, whereas
 * the slider value inherited from Qt is the whole index.
 */
#include "newchat/EffortTrack.h"

#include "l10n/Localization.h"
#include "newchat/ReasoningSettings.h"
#include "platform/MotionPreference.h"
#include "ui/TextColors.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>

namespace {

// One slider for assistive technology: its value is the selected level's title, and increment and decrement
// step the selection as the arrow keys do.
class EffortTrackAccessible final : public QAccessibleWidget {
public:
    explicit EffortTrackAccessible(EffortTrack* track) : QAccessibleWidget(track, QAccessible::Slider) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return tx("思考强度").displayString();
        if (kind == QAccessible::Value)
            return track()->valueText();
        return QAccessibleWidget::text(kind);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }

    QStringList actionNames() const override {
        return QStringList{increaseAction(), decreaseAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == increaseAction())
            track()->adjust(+1);
        else if (name == decreaseAction())
            track()->adjust(-1);
        else
            QAccessibleWidget::doAction(name);
    }

private:
    // The cast relies on the factory below, which builds this interface only for an EffortTrack.
    EffortTrack* track() const { return static_cast<EffortTrack*>(widget()); }
};

// Qt asks with class names of the object's inheritance chain; null for other names lets it go on
// to other factories.
QAccessibleInterface* effortTrackFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("EffortTrack") && object && object->isWidgetType())
        return new EffortTrackAccessible(static_cast<EffortTrack*>(object));
    return nullptr;
}

} // namespace

EffortTrack::EffortTrack(QWidget* parent) : QAbstractSlider(parent) {
    // A static initializer runs once, so the factory is installed with the first track and not
    // again for later ones.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(effortTrackFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setOrientation(Qt::Horizontal);
    setRange(0, 0);
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    m_motion = new QVariantAnimation(this);
    // Close to a critically damped spring with a 0.22 s response.
    m_motion->setDuration(220);
    m_motion->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_motion, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_knob = value.toReal();
        update();
    });
}

QSize EffortTrack::sizeHint() const {
    return QSize(246, kHeight);
}

QSize EffortTrack::minimumSizeHint() const {
    return QSize(int(2 * kInset), kHeight);
}

// Distance between neighbouring stops: 4 levels split the width between the insets into 3 steps.
// The lower bound of 1 avoids a division by zero with one level or none, and a track narrower than
// its insets gives 0.
qreal EffortTrack::step(qreal width, int count) {
    return std::max(width - 2 * kInset, 0.0) / std::max(count - 1, 1);
}

int EffortTrack::index(qreal x, qreal width, int count) {
    // Also keeps the divisor below above zero.
    if (count < 2 || width <= 2 * kInset)
        return 0;
    // Halves round away from zero, as std::round does.
    const qreal v = std::round((count - 1) * ((x - kInset) / (width - 2 * kInset)));
    // A drag may leave the track on either side, so the result is held to the first and last
    // level. With 5 levels, a point 60% of the way between the insets gives 2.4 and picks index 2;
    // 65% gives 2.6 and picks 3.
    if (v < 0)
        return 0;
    if (v > count - 1)
        return count - 1;
    return int(v);
}

void EffortTrack::setLevels(const QStringList& levels) {
    if (levels == m_levels)
        return;
    m_levels = levels;
    // A position in the old list means nothing in the new one, so the knob jumps without
    // animation.
    m_motion->stop();
    m_knob = std::max(selectedIndex(), 0);
    // The range comes before the value, because setValue clamps to the range in force.
    setRange(0, std::max(int(levels.size()) - 1, 0));
    setValue(std::max(selectedIndex(), 0));
    update();
}

void EffortTrack::setSelected(const std::optional<QString>& selected) {
    if (selected == m_selected)
        return;
    m_selected = selected;
    const int target = selectedIndex();
    m_motion->stop();
    // The knob jumps when there is nothing to glide to, nobody sees it, motion is reduced, or it
    // has to keep up with a drag. Otherwise it starts from where it is now, even in the middle of
    // an earlier animation.
    if (target < 0 || !isVisible() || MotionPreference::shared().reduceMotion() || m_dragging) {
        m_knob = std::max(target, 0);
    } else {
        m_motion->setStartValue(m_knob);
        m_motion->setEndValue(qreal(target));
        m_motion->start();
    }
    setValue(std::max(target, 0));
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, valueText());
        QAccessible::updateAccessibility(&event);
    }
    update();
}

int EffortTrack::selectedIndex() const {
    // Both no selection and a selected level missing from the list give -1; the callers then use 0
    // for position and value, and painting leaves the knob out.
    return m_selected ? int(m_levels.indexOf(*m_selected)) : -1;
}

bool EffortTrack::animating() const {
    return m_motion->state() == QAbstractAnimation::Running;
}

QString EffortTrack::valueText() const {
    return ReasoningSettings::title(m_selected);
}

QString EffortTrack::levelAt(qreal x) const {
    // Without levels the index is 0 and value() returns an empty string instead of reading past
    // the list.
    return m_levels.value(index(x, width(), int(m_levels.size())));
}

void EffortTrack::adjust(int delta) {
    if (m_levels.isEmpty())
        return;
    // With nothing selected, stepping counts from the first level, so right commits the second and
    // left the first. At an end the same level is committed again.
    const int current = std::max(selectedIndex(), 0);
    const int next = std::clamp(current + delta, 0, int(m_levels.size()) - 1);
    emit commit(m_levels.at(next));
}

void EffortTrack::dragTo(qreal x) {
    // A new level under the pointer would get a haptic tick; Linux desktops have none to give, so the moving
    // knob is the feedback.
    emit preview(levelAt(x));
}

void EffortTrack::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_levels.isEmpty()) {
        event->ignore();
        return;
    }
    // Set before the first preview, so that a selection made in answer to it already jumps to the
    // pointer.
    m_dragging = true;
    dragTo(event->position().x());
}

void EffortTrack::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging)
        dragTo(event->position().x());
}

void EffortTrack::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button does not end the drag.
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    // Cleared before commit, so a selection made in answer may glide again.
    m_dragging = false;
    emit commit(levelAt(event->position().x()));
}

void EffortTrack::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Right) {
        adjust(+1);
        event->accept();
    } else if (event->key() == Qt::Key_Left) {
        adjust(-1);
        event->accept();
    } else {
        // Goes past QAbstractSlider, whose own handling of keys such as Home or Page Up would move
        // the value without a commit.
        QWidget::keyPressEvent(event);
    }
}

void EffortTrack::wheelEvent(QWheelEvent* event) {
    // Leaves the wheel to the parent, so scrolling over the track does not change the level.
    event->ignore();
}

void EffortTrack::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();
    const int count = int(m_levels.size());
    const qreal s = step(w, count);
    const int selected = selectedIndex();
    const QColor primary = palette().color(QPalette::WindowText);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(0, 0, w, kHeight), kHeight / 2.0, kHeight / 2.0);
    painter.fillPath(capsule, withAlpha(primary, 0.08));
    if (selected >= 0) {
        QPainterPath filled;
        // At position 0 this is a full circle as wide as the track is high, and it grows with the
        // knob.
        filled.addRoundedRect(QRectF(0, 0, m_knob * s + kHeight, kHeight), kHeight / 2.0, kHeight / 2.0);
        painter.fillPath(filled, palette().color(QPalette::Highlight));
    }
    for (int k = 0; k < count; ++k) {
        // A dot lights once the knob is halfway to it: at 1.4 dots 0 and 1 are lit, at 1.5 dot 2
        // as well.
        const bool lit = selected >= 0 && k <= std::lround(m_knob);
        painter.setPen(Qt::NoPen);
        painter.setBrush(lit ? QColor::fromRgbF(1, 1, 1, 0.65f)
                             : withAlpha(primary, secondaryColor(primary).alphaF() * 0.4));
        painter.drawEllipse(QRectF(k * s + 12, kHeight / 2.0 - 2, 4, 4));
    }
    if (selected >= 0) {
        // The centre lies at 14 plus the offset, as for the dots, so a resting knob covers its
        // dot.
        const QRectF knob(m_knob * s + 1, 1, 26, 26);
        painter.setPen(Qt::NoPen);
        // A soft shadow: black at 0.15 opacity, 1 px down, radius 3 approximated by two rings.
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.06f));
        painter.drawEllipse(knob.translated(0, 1).adjusted(-1.5, -1.5, 1.5, 1.5));
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.09f));
        painter.drawEllipse(knob.translated(0, 1));
        painter.setBrush(Qt::white);
        painter.drawEllipse(knob);
    }
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(withAlpha(palette().color(QPalette::Highlight), 0.6), 2));
        // Inset by half the pen's width, so the ring is not cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(1, 1, w - 2, kHeight - 2), kHeight / 2.0 - 1, kHeight / 2.0 - 1);
    }
}
