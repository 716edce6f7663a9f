/*
 * Holds back stored answers while an input method composes, and turns a plain Return into a submit
 * request.
 */
#include "reply/QuestionAnswerField.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

void QuestionAnswerField::showAnswer(const QString& answer) {
    if (m_composing || text() == answer)
        return;
    setText(answer);
}

void QuestionAnswerField::inputMethodEvent(QInputMethodEvent* event) {
    // Set before the base call, which can emit textEdited and so lead back to showAnswer while
    // this event is handled.
    m_composing = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

void QuestionAnswerField::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (!event->isAutoRepeat() && !m_composing)
            emit submitRequested();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
