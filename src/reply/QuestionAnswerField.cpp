#include "reply/QuestionAnswerField.h"

#include <QInputMethodEvent>

void QuestionAnswerField::showAnswer(const QString& answer) {
    if (m_composing || text() == answer)
        return;
    setText(answer);
}

void QuestionAnswerField::inputMethodEvent(QInputMethodEvent* event) {
    m_composing = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}
