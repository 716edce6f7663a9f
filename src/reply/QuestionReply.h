#pragma once

// The answers to the questions Codex asked, as one message: the text of a question-answer draft and of the
// reply that is sent. The line "<send_user_message_question_reply>", a JSON array of {"questionItemId",
// "question", "answer"} objects (compact, keys in that order, non-ASCII as is, "/" written as "\/" so that no
// answer can close the tag), a line feed and "</send_user_message_question_reply>". The empty text stands for
// no answer. Only questions the app can answer (CodexQuestion::supportsReply) take part.

#include "codex/CodexRecords.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// One answered question.
struct QuestionAnswer {
    QString questionItemId; // the question's id
    QString question;       // the question's text
    QString answer;         // as the user gave it

    bool operator==(const QuestionAnswer&) const = default;
};

// Answers by question id.
using QuestionAnswers = QHash<QString, QString>;

class QuestionReply {
public:
    static const QString kOpenTag;
    static const QString kCloseTag;

    // The message answering, in the questions' order, each answerable question whose answer is not blank
    // (answers are sent untrimmed); the empty text when none is.
    static QString text(const QList<CodexQuestion>& questions, const QuestionAnswers& answers);
    // The answers a message holds for the questions asked now: an answer counts only for an answerable
    // question of the same id and the same wording. Anything unreadable gives no answer.
    static QuestionAnswers answers(const QString& text, const QList<CodexQuestion>& questions);
    // Every answer of a message, in its order, whatever is asked now; nothing when the text is not a readable
    // answer message.
    static std::optional<QList<QuestionAnswer>> decode(const QString& text);
    // A sent message as the user reads it (a turn's prompt): "已回答：" and the answers given, in order;
    // nothing when the text is not an answer message, which then reads as it is. Answers are the user's own
    // words and shown as plain text.
    static std::optional<QString> words(const QString& text);
    // Questions are asked, all can be answered here, and at least one answer is not blank.
    static bool canSubmit(const QList<CodexQuestion>& questions, const QuestionAnswers& answers);

    // Empty after trimming white space and line breaks (U+3000 included).
    static bool blank(const QString& answer);
};
