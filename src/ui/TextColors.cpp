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
    setTextColor(label, secondary ? secondaryColor(source) : source->palette().color(QPalette::WindowText));
}
