/*
 * Sets the format before the text, so no markup is interpreted.
 */
#include "ui/PlainLabel.h"

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}
