#pragma once

#include <QAccessibleWidget>

#include <optional>
#include <utility>

// What assistive technology reads of a painted answer text: static text whose characters the text interface
// gives, selection included (read only: nothing is typed into an answer).
class ReplyTextAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // What it reads of the widget that paints the text (ReplyTextCanvas). The widget declares it with
    // Q_INTERFACES, so the factory finds it by a cast, not by the widget's class.
    class Source {
    public:
        virtual ~Source() = default;
        // The characters of every text in order; what assistive technology reads.
        virtual QString plainText() const = 0;
        // The selection as offsets into plainText(), when there is one.
        virtual std::optional<std::pair<int, int>> selectionRange() const = 0;
        virtual void clearSelection() = 0;
    };

    ReplyTextAccessible(QWidget* widget, Source& source);

    // Makes Qt's accessibility use this class for every widget that is a Source; once per process.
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
    Source& m_source;
};

Q_DECLARE_INTERFACE(ReplyTextAccessible::Source, "app.marlune.ReplyTextAccessible.Source")
