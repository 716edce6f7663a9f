#pragma once

#include <QList>

class QWidget;

// Keyboard focus in reading order: the order the layouts place the widgets in (a layout's items first to
// last, nested layouts in place; widgets outside any layout top to bottom, then left to right), whatever
// order they were made in. Views that build, drop and reorder their rows as they render (the island's lists,
// the task page's sections) keep a Tab order that follows what the user sees.
namespace ReadingOrder {

// The shown widgets under root, root excluded, in reading order.
QList<QWidget*> widgets(QWidget* root);
// Of those, the ones Tab stops at: enabled and taking focus by Tab (scroll areas, which only hold controls,
// are passed through).
QList<QWidget*> tabStops(QWidget* root);
// The first field to type into (an editable line or text field) under root, in reading order; null when
// none shows.
QWidget* firstTextField(QWidget* root);
// Gives the focus to the first text field of window, else to window itself (so that no control holds an
// unseen focus a key could press), without the reason that rings it.
void settleFocus(QWidget* window);
// Moves the focus within window to the next (or previous) tab stop after the focused widget, wrapping at
// the ends, and scrolls it into view in the scroll areas around it. False when window has no tab stop.
bool moveFocus(QWidget* window, bool next);

// Panes: the parts of a window that one key moves between (the island's rail, its page, the artifact list, the
// preview). A pane holds the widgets under it but those of the panes inside it.
void setPane(QWidget* widget);
// The innermost pane holding widget (widget itself when it is one) in its window; null when none.
QWidget* paneOf(const QWidget* widget);
// The shown panes of window (window itself when it is one), in reading order.
QList<QWidget*> panes(QWidget* window);
// The first tab stop of root's own part (the panes inside root left out); null when none.
QWidget* firstTabStop(QWidget* root);
// Gives the focus to widget by the keyboard (reason Tab: it is ringed) and scrolls it into view in the scroll
// areas around it.
void focusByKeyboard(QWidget* widget);

} // namespace ReadingOrder
