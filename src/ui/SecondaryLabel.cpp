/*
 * Fixes the label to plain text and leaves its colour to setSecondary.
 */
#include "ui/SecondaryLabel.h"

#include "ui/TextColors.h"

SecondaryLabel::SecondaryLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setSecondary(this);
}
