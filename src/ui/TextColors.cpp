#include "ui/TextColors.h"

#include <QPalette>
#include <QWidget>

QColor secondaryColor(QColor text) {
    text.setAlphaF(0.55f);
    return text;
}

QColor secondaryColor(const QWidget* widget) {
    return secondaryColor(widget->palette().color(QPalette::WindowText));
}

void setTextColor(QWidget* label, const QColor& color) {
    QPalette palette = label->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    label->setPalette(palette);
}

void setSecondary(QWidget* label, bool secondary) {
    const QWidget* source = label->parentWidget() ? label->parentWidget() : label;
    // Group by group: taken from a parent disabled for a moment, one colour would keep the disabled shade
    // once the parent is enabled again.
    QPalette palette = label->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor text = source->palette().color(group, QPalette::WindowText);
        const QColor color = secondary ? secondaryColor(text) : text;
        for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(group, role, color);
    }
    label->setPalette(palette);
}
