#include "ui/TextColors.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QWidget>

namespace {

constexpr const char* kFollower = "marluneSecondaryText";

void paintText(QWidget* label, const QColor& color) {
    QPalette palette = label->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    label->setPalette(palette);
}

// The label's text colour from source's, faded when secondary. Group by group: taken from a parent disabled for
// a moment, one colour would keep the disabled shade once the parent is enabled again.
void paintFrom(QWidget* label, const QPalette& source, bool secondary) {
    QPalette palette = label->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor text = source.color(group, QPalette::WindowText);
        const QColor color = secondary ? secondaryColor(text) : text;
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, color);
    }
    label->setPalette(palette);
}

// A colour set on the label stops the following of the parent's secondary colour.
void stopFollowing(QWidget* label) {
    if (auto* follower = label->property(kFollower).value<QObject*>()) {
        label->setProperty(kFollower, QVariant());
        delete follower;
    }
}

// Secondary text: the primary text colour, faded as the system's secondary label is. The faded colour is
// set explicitly, so it is worked out again whenever the parent's palette changes (an appearance switch reaches
// the parent first); a palette set on the text itself afterwards is left alone.
class SecondaryText : public QObject {
public:
    explicit SecondaryText(QWidget* widget) : QObject(widget), m_widget(widget) {
        widget->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_widget && event->type() == QEvent::ParentChange)
            follow();
        else if (watched == m_parent && event->type() == QEvent::PaletteChange)
            apply();
        return false;
    }

public:
    void apply() {
        paintFrom(m_widget, m_parent ? m_parent->palette() : QApplication::palette(m_widget), true);
    }

private:
    void follow() {
        if (m_parent)
            m_parent->removeEventFilter(this);
        m_parent = m_widget->parentWidget();
        if (m_parent)
            m_parent->installEventFilter(this);
        apply();
    }

    QWidget* m_widget;
    QPointer<QWidget> m_parent;
};

} // namespace

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

QColor secondaryColor(QColor text) {
    text.setAlphaF(0.55f);
    return text;
}

QColor secondaryColor(const QWidget* widget) {
    return secondaryColor(widget->palette().color(QPalette::WindowText));
}

void setTextColor(QWidget* label, const QColor& color) {
    stopFollowing(label);
    paintText(label, color);
}

void setSecondary(QWidget* label, bool secondary) {
    auto* follower = static_cast<SecondaryText*>(label->property(kFollower).value<QObject*>());
    if (!secondary) {
        stopFollowing(label);
        const QWidget* source = label->parentWidget() ? label->parentWidget() : label;
        paintFrom(label, source->palette(), false);
    } else if (follower) {
        follower->apply();
    } else {
        label->setProperty(kFollower, QVariant::fromValue<QObject*>(new SecondaryText(label)));
    }
}
