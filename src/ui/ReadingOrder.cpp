/*
 * Works out the reading order afresh on each call and moves the keyboard focus along it. A
 * depth-first walk of the shown widgets gives one flat list, which the tab stops, the focus moves
 * and the panes are then picked from, so no stored order can go stale when a view rebuilds its
 * rows. Only the pane mark is kept, as a dynamic property on the widget itself.
 */
#include "ui/ReadingOrder.h"

#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>

namespace {

// The widgets a layout holds, in its order, nested layouts in place.
void layoutWidgets(const QLayout* layout, QList<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget())
            out.append(widget);
        else if (const QLayout* inner = item->layout())
            layoutWidgets(inner, out);
    }
}

// A plain scroll area only holds controls: Tab goes to them, not to it.
bool stopsTab(const QWidget* widget) {
    // A widget with a focus proxy would pass the focus on, so it is no stop itself. Text edits are
    // not QScrollArea objects and remain stops.
    return widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() &&
           !qobject_cast<const QScrollArea*>(widget);
}

// Appends each widget before its contents. Children outside the layout come after those in it, by
// exact position: one at y 11 follows one at y 10 however far left it is.
void collect(QWidget* parent, QList<QWidget*>& out) {
    QList<QWidget*> children;
    if (parent->layout())
        layoutWidgets(parent->layout(), children);
    QList<QWidget*> placed;
    for (QObject* object : parent->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child && !child->isWindow() && !children.contains(child))
            placed.append(child);
    }
    std::stable_sort(placed.begin(), placed.end(), [](const QWidget* a, const QWidget* b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    children.append(placed);
    for (QWidget* child : std::as_const(children)) {
        // isHidden() is the widget's own flag, so a hidden ancestor above root doesn't empty the
        // list. Skipping a widget skips all that is under it.
        if (child->parentWidget() != parent || child->isHidden())
            continue;
        out.append(child);
        collect(child, out);
    }
}

const char* const kPaneProperty = "readingOrderPane";

bool isPane(const QWidget* widget) {
    return widget->property(kPaneProperty).toBool();
}

// Goes from the innermost scroll area outwards, so nested areas each bring the widget into view.
// The ancestor test leaves out an area's own parts, such as its scroll bars.
void scrollIntoView(QWidget* widget) {
    for (QWidget* up = widget->parentWidget(); up && !up->isWindow(); up = up->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(up))
            if (area->widget() && area->widget()->isAncestorOf(widget))
                area->ensureWidgetVisible(widget, 0, 0);
}

} // namespace

namespace ReadingOrder {

QList<QWidget*> widgets(QWidget* root) {
    QList<QWidget*> out;
    if (root)
        collect(root, out);
    return out;
}

QList<QWidget*> tabStops(QWidget* root) {
    QList<QWidget*> stops = widgets(root);
    stops.removeIf([](const QWidget* widget) { return !stopsTab(widget); });
    return stops;
}

QWidget* firstTextField(QWidget* root) {
    for (QWidget* widget : tabStops(root)) {
        if (auto* line = qobject_cast<QLineEdit*>(widget); line && !line->isReadOnly())
            return widget;
        if (auto* text = qobject_cast<QTextEdit*>(widget); text && !text->isReadOnly())
            return widget;
        if (auto* plain = qobject_cast<QPlainTextEdit*>(widget); plain && !plain->isReadOnly())
            return widget;
    }
    return nullptr;
}

void settleFocus(QWidget* window) {
    QWidget* field = firstTextField(window);
    (field ? field : window)->setFocus(Qt::OtherFocusReason);
}

bool moveFocus(QWidget* window, bool next) {
    const QList<QWidget*> order = widgets(window);
    if (std::none_of(order.cbegin(), order.cend(), stopsTab))
        return false;
    // Where the focus is: the focused widget, or the nearest of its ancestors in the order (the focus may sit
    // in a part of a compound widget); from the start when nothing here has it.
    qsizetype at = -1;
    for (QWidget* focus = QApplication::focusWidget(); focus && at < 0 && focus != window;
         focus = focus->parentWidget())
        at = order.indexOf(focus);
    const qsizetype n = order.size();
    // Starts just outside the list, so that the first step lands on an end: with 4 widgets, 3 + 1
    // wraps to 0 going forward, and 0 - 1 wraps to 3 going back.
    if (at < 0)
        at = next ? n - 1 : 0;
    for (qsizetype step = 1; step <= n; ++step) {
        // The remainder of a negative number is negative in C++, hence the added n. The last step
        // returns to the starting widget, so a sole tab stop keeps the focus.
        QWidget* candidate = order.at(((at + (next ? step : -step)) % n + n) % n);
        if (!stopsTab(candidate))
            continue;
        candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        scrollIntoView(candidate);
        return true;
    }
    return false;
}

void setPane(QWidget* widget) {
    widget->setProperty(kPaneProperty, true);
}

QWidget* paneOf(const QWidget* widget) {
    // The window itself is still tested, but the walk ends there and never reaches a pane of its
    // parent window.
    for (const QWidget* up = widget; up; up = up->isWindow() ? nullptr : up->parentWidget())
        if (isPane(up))
            return const_cast<QWidget*>(up);
    return nullptr;
}

QList<QWidget*> panes(QWidget* window) {
    QList<QWidget*> found;
    if (!window)
        return found;
    // widgets() leaves its root out, so the window is tested separately and comes first.
    if (isPane(window))
        found.append(window);
    for (QWidget* widget : widgets(window))
        if (isPane(widget))
            found.append(widget);
    return found;
}

QWidget* firstTabStop(QWidget* root) {
    for (QWidget* stop : tabStops(root)) {
        const QWidget* pane = paneOf(stop);
        // A stop in a pane inside root belongs to that pane.
        if (!pane || pane == root || !root->isAncestorOf(pane))
            return stop;
    }
    return nullptr;
}

// setFocus() ignores the focus policy, so widget need not be a tab stop; it must not be null.
void focusByKeyboard(QWidget* widget) {
    widget->setFocus(Qt::TabFocusReason);
    scrollIntoView(widget);
}

} // namespace ReadingOrder
