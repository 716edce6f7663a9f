#pragma once

#include <QLineEdit>

// The free answer to one question: knows when an input method is composing, so the stored answer never
// replaces a composition.
class QuestionAnswerField : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
    bool composing() const { return m_composing; }
    // Shows the stored answer when it differs and nothing is being composed (setText moves the cursor).
    void showAnswer(const QString& answer);

protected:
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    bool m_composing = false;
};
