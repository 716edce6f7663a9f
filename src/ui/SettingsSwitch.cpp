#include "ui/SettingsSwitch.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kWidth = 30;
constexpr int kHeight = 18;
// Room around the pill for the keyboard-focus ring (2 px, 1 px off the pill).
constexpr int kRingRoom = 3;
} // namespace

SettingsSwitch::SettingsSwitch(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(accessibleName);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SettingsSwitch::sizeHint() const {
    return QSize(kWidth + 2 * kRingRoom, kHeight + 2 * kRingRoom);
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track =
        QRectF(0, 0, kWidth, kHeight).translated((width() - kWidth) / 2.0, (height() - kHeight) / 2.0);
    // A switch that cannot be flipped shows its state without the accent colour: a dimmed grey track, on or
    // off, so it never reads as an active "on".
    const bool enabled = isEnabled();
    if (!enabled)
        painter.setOpacity(0.55);
    QColor off = palette().color(QPalette::Active, QPalette::WindowText);
    off.setAlphaF(0.14f);
    QColor on = palette().color(QPalette::Active, QPalette::Highlight);
    if (!enabled) {
        on = palette().color(QPalette::Active, QPalette::WindowText);
        on.setAlphaF(0.32f);
    }
    QPainterPath pill;
    pill.addRoundedRect(track, kHeight / 2.0, kHeight / 2.0);
    painter.fillPath(pill, isChecked() ? on : off);
    const qreal knob = kHeight - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        // The keyboard-focus ring at full strength, in room of its own around the pill.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        const qreal out = kRingRoom - 1; // the pen's middle
        painter.drawRoundedRect(track.adjusted(-out, -out, out, out), kHeight / 2.0 + out,
                                kHeight / 2.0 + out);
    }
}
