#include "ui/SettingsSwitch.h"

#include "ui/TextColors.h"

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
    // Off, the track is a grey that stands out from the group's card in either scheme and the knob a white disc
    // with a rim; on, the track takes the accent colour. A switch that cannot be flipped is the same switch
    // faded, so it reads as less than an enabled one, never as more.
    const QColor text = palette().color(QPalette::Active, QPalette::WindowText);
    const bool dark = palette().color(QPalette::Active, QPalette::Base).lightness() < 128;
    painter.save();
    if (!isEnabled())
        painter.setOpacity(0.4);
    QPainterPath pill;
    pill.addRoundedRect(track, kHeight / 2.0, kHeight / 2.0);
    painter.fillPath(pill, isChecked() ? palette().color(QPalette::Active, QPalette::Highlight)
                                       : withAlpha(text, dark ? 0.3f : 0.24f));
    if (!isChecked()) {
        painter.setPen(QPen(withAlpha(text, dark ? 0.2f : 0.16f), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), kHeight / 2.0 - 0.5,
                                kHeight / 2.0 - 0.5);
    }
    const qreal knob = kHeight - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(QPen(QColor(0, 0, 0, 60), 0.75));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    painter.restore();
    if (hasFocus()) {
        // The keyboard-focus ring at full strength, in room of its own around the pill.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        const qreal out = kRingRoom - 1; // the pen's middle
        painter.drawRoundedRect(track.adjusted(-out, -out, out, out), kHeight / 2.0 + out,
                                kHeight / 2.0 + out);
    }
}
