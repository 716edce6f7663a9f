#pragma once

#include <QColor>

class QWidget;

// Secondary text: a text colour faded. The one fade of every secondary text, icon and mark.
QColor secondaryColor(QColor text);
// The widget's own text colour, faded.
QColor secondaryColor(const QWidget* widget);

// The colour a label's text is drawn in, wherever the label sits. A label draws with the foreground role its
// place gives it: the window's text, the base's text in item views, the button's text inside any
// QAbstractButton. So the colour goes to all three, and a label inside a button shows it too.
void setTextColor(QWidget* label, const QColor& color);
// The faded colour of secondary text, taken from the parent's text colour so that a scheme change of the
// window carries through; secondary false puts the parent's own text colour back.
void setSecondary(QWidget* label, bool secondary = true);
