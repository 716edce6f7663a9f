#include "ui/SegmentedPicker.h"

#include "ui/TextColors.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kInset = 2;

bool darkScheme(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

class Segment : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

    QSize sizeHint() const override {
        QFont bold = font();
        bold.setWeight(QFont::Medium);
        return QSize(QFontMetrics(bold).horizontalAdvance(text()) + 24, 26);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor text = palette().color(QPalette::WindowText);
        const QRectF box = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
        QPainterPath shape;
        shape.addRoundedRect(box, 5, 5);
        if (isChecked()) {
            // Raised: the light scheme's base colour, and in the dark a fill lighter than the track.
            painter.fillPath(shape,
                             darkScheme(palette()) ? withAlpha(text, 0.2) : palette().color(QPalette::Base));
            painter.setPen(QPen(withAlpha(text, 0.14), 1));
            painter.drawPath(shape);
        } else if (isDown() || underMouse()) {
            painter.fillPath(shape, withAlpha(text, isDown() ? 0.1 : 0.05));
        }
        if (hasFocus()) {
            painter.setPen(QPen(withAlpha(palette().color(QPalette::Highlight), 0.7), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(shape);
        }
        QFont shown = font();
        if (isChecked())
            shown.setWeight(QFont::Medium);
        painter.setFont(shown);
        painter.setPen(isChecked() ? text : withAlpha(text, 0.7));
        painter.drawText(box, Qt::AlignCenter,
                         QFontMetrics(shown).elidedText(this->text(), Qt::ElideRight, int(box.width())));
    }
    void enterEvent(QEnterEvent* event) override {
        QAbstractButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QAbstractButton::leaveEvent(event);
        update();
    }
};

} // namespace

SegmentedPicker::SegmentedPicker(int count, QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this)) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    for (int i = 0; i < count; ++i) {
        auto* segment = new Segment(this);
        segment->setCheckable(true);
        segment->setFocusPolicy(Qt::TabFocus);
        m_group->addButton(segment, i);
        line->addWidget(segment);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QAbstractButton* SegmentedPicker::segment(int index) const {
    return m_group->button(index);
}

int SegmentedPicker::count() const {
    return int(m_group->buttons().size());
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(track, withAlpha(palette().color(QPalette::WindowText), 0.08));
}
