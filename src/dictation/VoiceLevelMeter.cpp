/*
 * Draws a row of bars whose heights follow an input level. setLevel() stores the target and either
 * starts the animation or jumps; the animation writes the level drawn now and asks for a repaint.
 * Painting reads only that drawn level, so it needs no knowledge of whether an animation runs.
 */
#include "dictation/VoiceLevelMeter.h"

#include "platform/MotionPreference.h"
#include "ui/Symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

VoiceLevelMeter::VoiceLevelMeter(QWidget* parent, MotionPreference* motion)
    : QWidget(parent), m_motion(motion ? *motion : MotionPreference::shared()),
      m_animation(new QVariantAnimation(this)) {
    setFixedSize(26, 24);
    setAccessibleName(QString()); // decoration: the title says what is happening
    m_animation->setDuration(kAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shown = value.toDouble();
        update();
    });
}

// Bar 4 at level 0.5: 4 % 3 is 1, so (6 + 10) * 0.5 + 4 gives 12.
double VoiceLevelMeter::barHeight(int index, double level) {
    return (6.0 * (index % 3) + 10.0) * std::clamp(level, 0.0, 1.0) + 4.0;
}

void VoiceLevelMeter::setLevel(double level) {
    level = std::clamp(level, 0.0, 1.0);
    // Compared with the target, not the drawn level, so repeating a level mid-animation does not
    // restart the easing.
    if (level == m_target)
        return;
    m_target = level;
    // Stopped first, or a running animation would overwrite the level set directly below. A
    // restart begins at the drawn level, so the bars do not jump.
    m_animation->stop();
    // No animation runs for a meter nobody sees, nor under reduced motion.
    if (m_motion.reduceMotion() || !isVisible()) {
        m_shown = level;
        update();
        return;
    }
    m_animation->setStartValue(m_shown);
    m_animation->setEndValue(level);
    m_animation->start();
}

QList<double> VoiceLevelMeter::barHeights() const {
    QList<double> heights;
    for (int i = 0; i < kBars; ++i)
        heights << barHeight(i, m_shown);
    return heights;
}

bool VoiceLevelMeter::animating() const {
    return m_animation->state() == QAbstractAnimation::Running;
}

void VoiceLevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor mint = systemColor(SystemColor::Mint, colorSchemeOf(this));
    // Seven bars and six gaps of 2 make 26, the full fixed width, so x starts at 0 and advances by
    // 4 per bar.
    const double total = kBars * 2.0 + (kBars - 1) * 2.0;
    double x = (width() - total) / 2;
    for (double h : barHeights()) {
        const QRectF bar(x, (height() - h) / 2, 2, h);
        QPainterPath path;
        path.addRoundedRect(bar, 1, 1);
        painter.fillPath(path, mint);
        x += 4;
    }
}
