#pragma once

#include "codex/CodexRecords.h"

#include <QList>
#include <QWidget>

class AccessibleButton;
class QuestionAnswerField;
class ReplyMarkdownText;
class SymbolView;
class TaskReplyPage;

// One of Codex's questions on the task page: its text, its options and, when it can be answered here, a field
// for an answer of the user's own. Choosing an option stores it as the question's answer, which the field then
// shows too. Follows the page.
class QuestionBlockView : public QWidget {
    Q_OBJECT
public:
    QuestionBlockView(TaskReplyPage& page, CodexQuestion question, bool large, QWidget* parent = nullptr);

    const CodexQuestion& question() const { return m_question; }
    QuestionAnswerField* answerField() const { return m_field; }
    ReplyMarkdownText* textView() const { return m_text; }
    const QList<AccessibleButton*>& optionButtons() const { return m_options; }

    // The question's own text; for a request Codex gives only to the session that started the turn (an
    // approval, a question whose words could not be read), a sentence saying what the turn waits for.
    static QString textOf(const CodexQuestion& question);
    // The text shown for a question: memory citations removed, citation markers without links.
    static QString displayText(const QString& text);

private:
    void refresh();

    TaskReplyPage& m_page;
    CodexQuestion m_question;
    QList<AccessibleButton*> m_options;
    QList<SymbolView*> m_symbols;
    QuestionAnswerField* m_field = nullptr;
    ReplyMarkdownText* m_text = nullptr;
};
