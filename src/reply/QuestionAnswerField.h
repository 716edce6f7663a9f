#pragma once

#include <QLineEdit>

// The free answer to one question: knows when an input method is composing, so the stored answer never
// replaces a composition. Return and Enter ask for the answers to be submitted, as they send a reply.
class QuestionAnswerField : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
    bool composing() const { return m_composing; }
    // Shows the stored answer when it differs and nothing is being composed (setText moves the cursor).
    void showAnswer(const QString& answer);

signals:
    // Return or Enter without modifiers (never a key repeat, never during a composition).
    void submitRequested();

protected:
    void inputMethodEvent(QInputMethodEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_composing = false;
};
