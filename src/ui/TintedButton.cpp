/*
 * Paints a flat button whose face is a translucent tint and keeps that tint in step with pointer,
 * press and enabled state. Enter and leave events set a hover target, an animation carries the
 * hover amount towards it, and each step asks for a repaint, which works the tint out afresh.
 * Focus events keep a separate flag that decides the ring. Disabling fades the whole widget, its
 * content included, through a graphics effect.
 */
#include "ui/TintedButton.h"

#include "platform/MotionPreference.h"
#include "ui/FocusRing.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QtMath>

TintedButtonStyle::Tint TintedButtonStyle::tint(bool enabled, bool pressed, qreal hover) {
    if (!enabled)
        return {0, 0};
    if (pressed)
        return {0.16, 0.12};
    hover = qBound<qreal>(0, hover, 1);
    return {0.09 * hover, 0.03 * hover};
}

// A motion passed in is kept by reference, so it has to outlive the button.
TintedButton::TintedButton(TintedButtonStyle style, QWidget* parent, MotionPreference* motion)
    : QAbstractButton(parent), m_style(style), m_motion(motion ? *motion : MotionPreference::shared()) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    auto* layout = new QHBoxLayout(this);
    const int padding = style.padded ? 6 : 0;
    layout->setContentsMargins(padding, 0, padding, 0);
    layout->setSpacing(0);
    // Rounded up, so that a fractional height is never cut: 30.5 becomes 31.
    setMinimumSize(32, qCeil(style.minimumHeight));
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(TintedButtonStyle::kHoverMs);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_hover = value.toReal();
        update();
    });
    connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
}

void TintedButton::setContent(QWidget* content) {
    // Deleted later and not at once, so that the old content outlives a call made from one of its
    // own handlers. A null content just leaves the button empty.
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    if (content) {
        content->setParent(this);
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout()->addWidget(content);
    }
    // A label whose lines follow its width (a name on two lines) makes the button as tall as they need: a
    // button's usual fixed height would cut the second line and the descenders.
    if (content && content->hasHeightForWidth()) {
        QSizePolicy policy = sizePolicy();
        policy.setVerticalPolicy(QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    updateGeometry();
}

bool TintedButton::reduceMotion() const {
    return m_motion.reduceMotion();
}

TintedButtonStyle::Tint TintedButton::currentTint() const {
    return TintedButtonStyle::tint(isEnabled(), isDown(), m_hover);
}

// The hint comes from the layout, so it follows the content; an empty button still gets its
// minimum size.
QSize TintedButton::sizeHint() const {
    const QSize content = layout()->sizeHint();
    return content.expandedTo(minimumSize());
}

QSize TintedButton::minimumSizeHint() const {
    return layout()->minimumSize().expandedTo(minimumSize());
}

void TintedButton::paintEvent(QPaintEvent*) {
    const TintedButtonStyle::Tint tint = currentTint();
    const bool ring = showsFocusRing();
    // At rest there is nothing to draw, so no painter is opened.
    if (tint.primary <= 0 && tint.shade <= 0 && !ring)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const qreal r = TintedButtonStyle::kCornerRadius;
    shape.addRoundedRect(QRectF(rect()), r, r);
    QColor primary = palette().color(QPalette::WindowText);
    // This replaces the palette colour's own alpha and does not multiply it.
    primary.setAlphaF(float(tint.primary));
    painter.fillPath(shape, primary);
    painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, float(tint.shade)));
    if (ring)
        paintFocusRing(painter, QRectF(rect()), r);
}

void TintedButton::paintFocusRing(QPainter& painter, const QRectF& box, qreal radius) const {
    FocusRing::paint(painter, box, radius, palette().color(QPalette::Highlight));
}

void TintedButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void TintedButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

// The event also comes when a parent is enabled or disabled, so the fade follows the effective
// state.
void TintedButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        updateOpacity();
}

// Keypad Enter carries the keypad modifier, which is therefore masked out before the test for
// none. A held key clicks once: its repeats go on to the base class.
void TintedButton::keyPressEvent(QKeyEvent* event) {
    // Space is the abstract button's own; Return and Enter press it as they press a dialog's button.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat() &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void TintedButton::focusInEvent(QFocusEvent* event) {
    m_keyboardFocus = FocusRing::shownAfterFocusIn(event->reason(), m_keyboardFocus);
    QAbstractButton::focusInEvent(event);
}

void TintedButton::focusOutEvent(QFocusEvent* event) {
    m_keyboardFocus = FocusRing::shownAfterFocusOut(event->reason(), m_keyboardFocus);
    QAbstractButton::focusOutEvent(event);
}

void TintedButton::setHovering(bool hovering) {
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    const qreal target = hovering ? 1.0 : 0.0;
    m_animation->stop();
    if (reduceMotion() || !isVisible()) {
        m_hover = target;
        update();
        return;
    }
    // Starts from the present amount, so a pointer that leaves at 0.6 fades from 0.6 to 0 without
    // a jump.
    m_animation->setStartValue(m_hover);
    m_animation->setEndValue(target);
    m_animation->start();
}

void TintedButton::updateOpacity() {
    if (isEnabled()) {
        // Setting null also deletes the effect installed before, as the widget owns it.
        setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(TintedButtonStyle::kDisabledOpacity);
    setGraphicsEffect(effect);
    // A disabled button shows no tint whatever the hover, so the amount goes straight to its end
    // value. Enabled again under the pointer, the button shows the full hover tint at once.
    m_animation->stop();
    m_hover = m_hovering ? 1.0 : 0.0;
}
