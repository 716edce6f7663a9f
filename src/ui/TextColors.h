#pragma once

#include <QColor>

class QWidget;

// The colour at an opacity of its own (0 to 1).
QColor withAlpha(QColor color, qreal alpha);
// Secondary text: a text colour faded. The one fade of every secondary text, icon and mark.
QColor secondaryColor(QColor text);
// The widget's own text colour, faded.
QColor secondaryColor(const QWidget* widget);

// The colour a label's text is drawn in, wherever the label sits. A label draws with the foreground role its
// place gives it: the window's text, the base's text in item views, the button's text inside any
// QAbstractButton. So the colour goes to all three, and a label inside a button shows it too. A secondary text
// given a colour of its own is secondary no more.
void setTextColor(QWidget* label, const QColor& color);
// Secondary text (notes, details, hints): the faded colour, taken from the parent's text colour and worked out
// again whenever the parent's palette changes, so that a scheme change of the window carries through. Secondary
// false puts the parent's own text colour back and follows no more.
void setSecondary(QWidget* label, bool secondary = true);
