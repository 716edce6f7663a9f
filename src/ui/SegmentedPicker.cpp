#include "ui/SegmentedPicker.h"

#include "ui/AccessibleButton.h"
#include "ui/RoundedTint.h"
#include "ui/TextColors.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kInset = 2;

bool darkScheme(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

// Its accessible action presses it, as a click does: the owner follows the clicks.
class Segment : public AccessibleButton {
public:
    explicit Segment(QWidget* parent) : AccessibleButton(TintedButtonStyle{}, parent) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        // A click takes the focus too (unringed), so the keyboard goes on from the segment chosen.
        setFocusPolicy(Qt::StrongFocus);
        // As tall as the track; as wide as the owner gives, never narrower than the text.
        setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    }

    bool ringed() const { return showsFocusRing(); }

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
        } else if (isDown() || hovering()) {
            painter.fillPath(shape, withAlpha(text, isDown() ? 0.1 : 0.05));
        }
        QFont shown = font();
        if (isChecked())
            shown.setWeight(QFont::Medium);
        painter.setFont(shown);
        painter.setPen(isChecked() ? text : withAlpha(text, 0.7));
        painter.drawText(box, Qt::AlignCenter,
                         QFontMetrics(shown).elidedText(this->text(), Qt::ElideRight, int(box.width())));
        if (showsFocusRing())
            paintFocusRing(painter, box, 5);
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
        m_group->addButton(segment, i);
        line->addWidget(segment, 1);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QAbstractButton* SegmentedPicker::segment(int index) const {
    return m_group->button(index);
}

int SegmentedPicker::count() const {
    return int(m_group->buttons().size());
}

void SegmentedPicker::setChosen(int index) {
    // An exclusive group keeps its checked button checked: none chosen needs it open for a moment.
    m_group->setExclusive(false);
    for (int i = 0; i < count(); ++i)
        segment(i)->setChecked(i == index);
    m_group->setExclusive(true);
}

bool SegmentedPicker::ringShown(int index) const {
    const auto* shown = static_cast<const Segment*>(segment(index));
    return shown && shown->ringed();
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedTint(painter, QRectF(rect()), 7, palette().color(QPalette::WindowText), 0.08);
}
