/*
 * Builds the parts a settings page is put together from: a group draws a rounded card and stacks
 * rows, dividers and disclosures in it, and a row sets a control beside its text. A click on a
 * disclosure's header goes through setExpanded to sync, which renews the chevron and shows or
 * hides the body; expandedChanged follows once that is done. Card, divider and focus ring read the
 * palette while painting, but the chevron is a finished pixmap, so sync has to run again when the
 * palette changes.
 */
#include "ui/SettingsViews.h"

#include "l10n/Localization.h"
#include "ui/ElidedComboBox.h"
#include "ui/FocusRing.h"
#include "ui/MarluneTypography.h"
#include "ui/PlainLabel.h"
#include "ui/TextColors.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {

void makeSecondary(QLabel* label) {
    setSecondary(label);
}

class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF outer = QRectF(rect());
        QPainterPath shape;
        shape.addRoundedRect(outer, 9, 9);
        painter.fillPath(shape, palette().color(QPalette::Base));
        // A 1-point border inside the shape.
        painter.setPen(QPen(withAlpha(palette().color(QPalette::WindowText), 0.12), 1));
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on its path: inset by 0.5, the 1-pixel line covers just the outermost
        // pixels, and 9 - 0.5 = 8.5 keeps its curve parallel to the fill's.
        painter.drawRoundedRect(outer.adjusted(0.5, 0.5, -0.5, -0.5), 8.5, 8.5);
    }
};

// Drawn in the current text colour at paint time, so it follows the palette.
class Divider : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), withAlpha(palette().color(QPalette::WindowText), 0.12));
    }
};

// Plain: only its labels show, and the ring while the keyboard brought the focus. Reached by Tab (a click
// leaves the focus where it was); Space, Return and Enter toggle it.
class DisclosureHeader : public QAbstractButton {
public:
    explicit DisclosureHeader(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::TabFocus); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!hasFocus() || !m_keyboardFocus)
            return;
        QPainter painter(this);
        // Around the row, reaching a little into the card's padding.
        FocusRing::paint(painter, QRectF(rect()).adjusted(0, 3, 0, -3), 6,
                         palette().color(QPalette::Highlight));
    }
    // The size comes from the label layout that SettingsDisclosure installs; without a layout the
    // hint is an invalid size, which states no wish.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }
    void keyPressEvent(QKeyEvent* event) override {
        // Auto-repeat is left out so that a held key does not flip the section over and over, and
        // the keypad modifier is masked because the keypad's Enter carries it. Space falls through
        // to the base class.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat() &&
            (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        // The previous state goes in with the reason, since some focus changes may have to keep
        // it; the base handler then schedules the repaint.
        m_keyboardFocus = FocusRing::shownAfterFocusIn(event->reason(), m_keyboardFocus);
        QAbstractButton::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        m_keyboardFocus = FocusRing::shownAfterFocusOut(event->reason(), m_keyboardFocus);
        QAbstractButton::focusOutEvent(event);
    }

private:
    bool m_keyboardFocus = false;
};

// The pixmap is made in device pixels and painted in logical ones: at a ratio of 2 it has 20 x 20
// pixels and the icon still fills a 10 x 10 square. An icon that fails to load gives a transparent
// pixmap, so the layout stays the same.
QPixmap chevron(bool expanded, const QColor& color, qreal dpr) {
    QSvgRenderer renderer(expanded ? QStringLiteral(":/icons/chevron-down.svg")
                                   : QStringLiteral(":/icons/chevron-right.svg"));
    const int side = 10;
    QPixmap pixmap(QSize(side, side) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    if (!renderer.isValid())
        return pixmap;
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, side, side));
    // The icon is a black mask; draw it in the text colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, side, side), color);
    return pixmap;
}

} // namespace

QWidget* settingsDivider(QWidget* parent) {
    auto* line = new Divider(parent);
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return line;
}

QLabel* comingSoonLabel(QWidget* parent) {
    auto* label = plainLabel(tx("敬请期待").displayString(), parent);
    makeSecondary(label);
    return label;
}

// The box has no parent yet: the caller must give it to a row or layout that takes it. Each value
// is stored as its item's user data, so a choice is read with currentData and found with findData,
// whatever the titles say.
QComboBox* settingsPicker(const QString& name, const QList<QPair<QString, QVariant>>& options, int width) {
    auto* box = new ElidedComboBox;
    box->setAccessibleName(name);
    box->setFixedWidth(width);
    for (const auto& [title, value] : options)
        box->addItem(title, value);
    return box;
}

// An empty title or note makes no label at all, so titleLabel or noteLabel then returns null and
// callers must check for it.
SettingsGroup::SettingsGroup(const QString& title, const QString& note, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(7);
    if (!title.isEmpty()) {
        m_title = plainLabel(title, this);
        m_title->setFont(marluneFont(13, QFont::Medium));
        m_title->setContentsMargins(3, 0, 0, 0);
        stack->addWidget(m_title);
    }
    m_card = new Card(this);
    m_cardLayout = new QVBoxLayout(m_card);
    // No vertical margin here: rows and disclosure headers bring their own padding, so a divider
    // between them sits flush.
    m_cardLayout->setContentsMargins(13, 0, 13, 0);
    m_cardLayout->setSpacing(0);
    stack->addWidget(m_card);
    if (!note.isEmpty()) {
        m_note = plainLabel(note, this);
        m_note->setFont(marluneFont(12));
        m_note->setWordWrap(true);
        m_note->setContentsMargins(3, 0, 3, 0);
        makeSecondary(m_note);
        stack->addWidget(m_note);
    }
}

// The layout makes the card the parent of content, which is then deleted with it. No divider is
// added; the caller puts one between rows itself.
void SettingsGroup::addContent(QWidget* content) {
    m_cardLayout->addWidget(content);
}

// Without a detail, detailLabel is null; without a control, the row is its text alone.
SettingsRow::SettingsRow(const QString& title, const QString& detail, QWidget* content, QWidget* parent)
    : QWidget(parent), m_content(content) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 11, 0, 11);
    row->setSpacing(15);
    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    m_title = plainLabel(title, this);
    m_title->setWordWrap(true);
    text->addWidget(m_title);
    if (!detail.isEmpty()) {
        m_detail = plainLabel(detail, this);
        m_detail->setFont(marluneFont(12));
        m_detail->setWordWrap(true);
        makeSecondary(m_detail);
        text->addWidget(m_detail);
    }
    // The stretch gives the text all spare width, which pushes the control to the row's end.
    row->addLayout(text, 1);
    if (content) {
        // From here the row owns the control and deletes it with itself.
        content->setParent(this);
        row->addWidget(content, 0, Qt::AlignVCenter);
    }
    // Evens out short rows: a control 24 high needs 24 + 11 + 11 = 46, so the row stays at 47;
    // wrapped text or a taller control makes it grow.
    setMinimumHeight(47);
}

SettingsDisclosure::SettingsDisclosure(const QString& title, QWidget* content, bool expanded, QWidget* parent)
    : QWidget(parent), m_expanded(expanded), m_content(content) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    m_header = new DisclosureHeader(this);
    // DisclosureHeader paints no text, so this one is not seen: it names the button for assistive
    // technology, while the label below shows the title.
    m_header->setText(title);
    m_header->setCursor(Qt::PointingHandCursor);
    auto* label = new QHBoxLayout(m_header);
    label->setContentsMargins(0, 12, 0, 12);
    label->setSpacing(7);
    m_chevron = new QLabel(m_header);
    // Wider than the 10-pixel icon and the same for both chevrons, so the title does not shift
    // when the section toggles.
    m_chevron->setFixedWidth(12);
    m_chevron->setAlignment(Qt::AlignCenter);
    auto* titleLabel = plainLabel(title, m_header);
    m_title = titleLabel;
    QFont medium = titleLabel->font();
    medium.setWeight(QFont::Medium);
    titleLabel->setFont(medium);
    for (QWidget* part : {static_cast<QWidget*>(m_chevron), static_cast<QWidget*>(titleLabel)})
        part->setAttribute(Qt::WA_TransparentForMouseEvents); // the whole header is the button
    label->addWidget(m_chevron);
    label->addWidget(titleLabel);
    label->addStretch(1);
    stack->addWidget(m_header);

    m_body = new QWidget(this);
    auto* body = new QVBoxLayout(m_body);
    // The bottom margin belongs to the body, so it goes away with the content when the section is
    // collapsed.
    body->setContentsMargins(0, 0, 0, 11);
    body->setSpacing(0);
    if (content)
        body->addWidget(content);
    stack->addWidget(m_body);

    connect(m_header, &QAbstractButton::clicked, this, [this] {
        // The new state is shown before the signal goes out, so a listener that calls isExpanded
        // gets the value it was sent.
        setExpanded(!m_expanded);
        emit expandedChanged(m_expanded);
    });
    // Renews the spoken state in the new language; the title came localized, so its owner has to
    // call setTitle.
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, &SettingsDisclosure::sync);
    sync();
}

// Emits nothing, and an unchanged state returns at once, so the owner can pass the state back from
// expandedChanged without starting a loop.
void SettingsDisclosure::setExpanded(bool expanded) {
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    sync();
}

// The title is held twice, as the button's text and in the visible label, and both must change
// together.
void SettingsDisclosure::setTitle(const QString& title) {
    m_header->setText(title);
    m_title->setText(title);
    m_header->updateGeometry(); // sized by its layout: the title's new size (another language) reaches it
}

// Brings the chevron, the spoken state and the body in line with m_expanded. It needs all three
// widgets, so the constructor calls it last.
void SettingsDisclosure::sync() {
    m_chevron->setPixmap(chevron(m_expanded, palette().color(QPalette::WindowText), devicePixelRatioF()));
    m_header->setAccessibleDescription(m_expanded ? tx("已展开").displayString()
                                                  : tx("已收起").displayString());
    // Hidden, not deleted: the content keeps its state while collapsed.
    m_body->setVisible(m_expanded);
}

void SettingsDisclosure::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        sync(); // the chevron is drawn in the text colour
}
