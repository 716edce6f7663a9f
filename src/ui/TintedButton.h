#pragma once

#include <QAbstractButton>

class MotionPreference;
class QPainter;
class QVariantAnimation;

// The look of plain buttons that open a task, a topic or a page: a faint tint on hover, a stronger one
// while pressed, nothing when disabled (drawn faded), a ring in the accent colour while it has keyboard focus.
struct TintedButtonStyle {
    bool padded = false;
    qreal minimumHeight = 0;

    struct Tint {
        qreal primary = 0; // the text colour at this opacity, over the whole button
        qreal shade = 0;   // black at this opacity, in a rounded rectangle of radius 8
        bool operator==(const Tint&) const = default;
    };
    // hover is the hover amount (0 to 1, animated); pressed wins over hover, disabled over both.
    static Tint tint(bool enabled, bool pressed, qreal hover);
    static constexpr qreal kDisabledOpacity = 0.4;
    static constexpr int kHoverMs = 140;
    static constexpr qreal kCornerRadius = 8;
};

// Reached by Tab (a click leaves the focus where it is, in the reply field say) and then ringed; Space,
// Return and Enter press it.
class TintedButton : public QAbstractButton {
    Q_OBJECT
public:
    // motion null: the desktop's preference (MotionPreference::shared()).
    explicit TintedButton(TintedButtonStyle style, QWidget* parent = nullptr,
                          MotionPreference* motion = nullptr);

    // The label: any widget (it ignores the mouse; the button takes every click).
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    // Hover changes are immediate under reduced motion.
    bool reduceMotion() const;
    bool hovering() const { return m_hovering; }
    qreal hoverAmount() const { return m_hover; }
    TintedButtonStyle::Tint currentTint() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    // The focus came by the keyboard and is here: the ring shows.
    bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }
    // The 2 px ring in the accent colour just inside box, its corners of radius; for buttons that paint their
    // own face.
    void paintFocusRing(QPainter& painter, const QRectF& box, qreal radius) const;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setHovering(bool hovering);
    void updateOpacity();

    TintedButtonStyle m_style;
    QWidget* m_content = nullptr;
    QVariantAnimation* m_animation = nullptr;
    MotionPreference& m_motion;
    bool m_hovering = false;
    qreal m_hover = 0;
    // The focus came by the keyboard: only then is it ringed (a window opening gives its first control a
    // focus nobody asked to see).
    bool m_keyboardFocus = false;
};
