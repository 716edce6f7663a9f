/*
 * Presents a widget that paints its own text to Qt's accessibility as static text.
 * installFactory() registers make(), which wraps a widget that is also a Source; text and
 * selection are then asked of that source on every query, so no copy here can go stale. Offsets
 * count the QString units of plainText(). Setting a selection or the cursor does nothing, while
 * removing selection 0 is passed to the source.
 */
#include "content/ReplyTextAccessible.h"

#include <QWidget>

namespace {

// The widget test makes the static_cast below valid. Null leaves the object to Qt's other
// factories.
QAccessibleInterface* make(const QString&, QObject* object) {
    if (!object || !object->isWidgetType())
        return nullptr;
    if (auto* text = qobject_cast<ReplyTextAccessible::Source*>(object))
        return new ReplyTextAccessible(static_cast<QWidget*>(object), *text);
    return nullptr;
}

} // namespace

ReplyTextAccessible::ReplyTextAccessible(QWidget* widget, Source& source)
    : QAccessibleWidget(widget, QAccessible::StaticText), m_source(source) {
}

void ReplyTextAccessible::installFactory() {
    // The static's initialiser runs once, so repeated calls do not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(make);
        return true;
    }();
    Q_UNUSED(installed);
}

// The text interface is a second base class, so the cast must adjust the pointer before it becomes
// a void*.
void* ReplyTextAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString ReplyTextAccessible::text(QAccessible::Text type) const {
    if (type == QAccessible::Name || type == QAccessible::Value)
        return m_source.plainText();
    return QAccessibleWidget::text(type);
}

void ReplyTextAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    // There is at most one selection, index 0; another index reports the empty range 0 to 0.
    if (selectionIndex != 0)
        return;
    const std::optional<std::pair<int, int>> range = m_source.selectionRange();
    if (range) {
        *startOffset = range->first;
        *endOffset = range->second;
    }
}

int ReplyTextAccessible::selectionCount() const {
    return m_source.selectionRange() ? 1 : 0;
}

void ReplyTextAccessible::addSelection(int, int) {
}

void ReplyTextAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        m_source.clearSelection();
}

void ReplyTextAccessible::setSelection(int, int, int) {
}

// The selection's end stands in for a cursor: a range of 3 to 8 gives 8.
int ReplyTextAccessible::cursorPosition() const {
    const std::optional<std::pair<int, int>> range = m_source.selectionRange();
    return range ? range->second : 0;
}

void ReplyTextAccessible::setCursorPosition(int) {
}

QString ReplyTextAccessible::text(int startOffset, int endOffset) const {
    const QString all = m_source.plainText();
    // The start is bounded first, then the end to no less than it. With 10 characters, (-2, 50)
    // gives all of them and (8, 3) gives an empty text.
    startOffset = qBound(0, startOffset, int(all.size()));
    endOffset = qBound(startOffset, endOffset, int(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
}

int ReplyTextAccessible::characterCount() const {
    return int(m_source.plainText().size());
}

// No character geometry is offered: the rectangle is empty here, and offsetAtPoint() answers -1.
QRect ReplyTextAccessible::characterRect(int) const {
    return {};
}

int ReplyTextAccessible::offsetAtPoint(const QPoint&) const {
    return -1;
}

void ReplyTextAccessible::scrollToSubstring(int, int) {
}

QString ReplyTextAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = offset;
    return {};
}
