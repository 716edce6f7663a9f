#pragma once

#include <QAccessibleWidget>

class ReplyTextCanvas;

// What assistive technology reads of a painted answer text: static text whose characters the text interface
// gives, selection included (read only: nothing is typed into an answer).
class ReplyTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ReplyTextAccessible(ReplyTextCanvas* canvas);

    // Makes Qt's accessibility use this class for every painted answer text; once per process.
    static void installFactory();

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text type) const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    ReplyTextCanvas* canvas() const;
};
