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
    // A switch that cannot be flipped shows its state without the accent colour and at lower contrast, yet
    // with its track and knob still visible on the group's card in either scheme: a faint outlined track, on
    // a darker grey than off, and in the dark a grey knob rather than a bright one.
    const bool enabled = isEnabled();
    const QColor text = palette().color(QPalette::Active, QPalette::WindowText);
    const QColor card = palette().color(QPalette::Active, QPalette::Base);
    QColor fill;
    if (enabled)
        fill = isChecked() ? palette().color(QPalette::Active, QPalette::Highlight) : withAlpha(text, 0.14f);
    else
        fill = withAlpha(text, isChecked() ? 0.26f : 0.1f);
    QPainterPath pill;
    pill.addRoundedRect(track, kHeight / 2.0, kHeight / 2.0);
    painter.fillPath(pill, fill);
    if (!enabled) {
        painter.setPen(QPen(withAlpha(text, 0.18f), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), kHeight / 2.0 - 0.5,
                                kHeight / 2.0 - 0.5);
    }
    const qreal knob = kHeight - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    if (enabled) {
        painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
        painter.setBrush(Qt::white);
    } else {
        const bool dark = card.lightness() < 128;
        const qreal mix = dark ? 0.45 : 0.0; // of the text colour into the card's
        painter.setPen(QPen(withAlpha(text, 0.3f), 1));
        painter.setBrush(QColor::fromRgbF(float(card.redF() + (text.redF() - card.redF()) * mix),
                                          float(card.greenF() + (text.greenF() - card.greenF()) * mix),
                                          float(card.blueF() + (text.blueF() - card.blueF()) * mix)));
    }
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
