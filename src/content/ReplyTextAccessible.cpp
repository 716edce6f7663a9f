#include "content/ReplyTextAccessible.h"

#include "content/ReplyTextCanvas.h"

namespace {

QAccessibleInterface* make(const QString&, QObject* object) {
    if (auto* canvas = qobject_cast<ReplyTextCanvas*>(object))
        return new ReplyTextAccessible(canvas);
    return nullptr;
}

} // namespace

ReplyTextAccessible::ReplyTextAccessible(ReplyTextCanvas* canvas)
    : QAccessibleWidget(canvas, QAccessible::StaticText) {
}

void ReplyTextAccessible::installFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(make);
        return true;
    }();
    Q_UNUSED(installed);
}

ReplyTextCanvas* ReplyTextAccessible::canvas() const {
    return static_cast<ReplyTextCanvas*>(widget());
}

void* ReplyTextAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString ReplyTextAccessible::text(QAccessible::Text type) const {
    if (type == QAccessible::Name || type == QAccessible::Value)
        return canvas()->plainText();
    return QAccessibleWidget::text(type);
}

void ReplyTextAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    if (selectionIndex != 0)
        return;
    const std::optional<std::pair<int, int>> range = canvas()->selectionRange();
    if (range) {
        *startOffset = range->first;
        *endOffset = range->second;
    }
}

int ReplyTextAccessible::selectionCount() const {
    return canvas()->selectionRange() ? 1 : 0;
}

void ReplyTextAccessible::addSelection(int, int) {
}

void ReplyTextAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0)
        canvas()->clearSelection();
}

void ReplyTextAccessible::setSelection(int, int, int) {
}

int ReplyTextAccessible::cursorPosition() const {
    const std::optional<std::pair<int, int>> range = canvas()->selectionRange();
    return range ? range->second : 0;
}

void ReplyTextAccessible::setCursorPosition(int) {
}

QString ReplyTextAccessible::text(int startOffset, int endOffset) const {
    const QString all = canvas()->plainText();
    startOffset = qBound(0, startOffset, int(all.size()));
    endOffset = qBound(startOffset, endOffset, int(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
}

int ReplyTextAccessible::characterCount() const {
    return int(canvas()->plainText().size());
}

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
