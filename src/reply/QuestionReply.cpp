/*
 * Packs answers into a tagged JSON message and reads such messages back. text writes the format
 * and decode parses it; answers and words both build on decode, one to match a message against the
 * questions asked now, the other to show it to the user. Nothing here keeps state, so a change to
 * the format has to be made in text and decode together.
 */
#include "reply/QuestionReply.h"

#include "codex/CodexJson.h"
#include "l10n/Localization.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

const QString QuestionReply::kOpenTag = QStringLiteral("<send_user_message_question_reply>");
const QString QuestionReply::kCloseTag = QStringLiteral("</send_user_message_question_reply>");

bool QuestionReply::blank(const QString& answer) {
    return answer.trimmed().isEmpty();
}

QString QuestionReply::text(const QList<CodexQuestion>& questions, const QuestionAnswers& answers) {
    JsonWriter writer(JsonWriter::Slashes::Escaped);
    writer.beginArray();
    bool any = false;
    for (const CodexQuestion& question : questions) {
        // An id without an answer gives a null string, which counts as blank. With answers "yes"
        // for A and two spaces for B, only A is written.
        const QString answer = answers.value(question.id);
        if (!question.supportsReply() || blank(answer))
            continue;
        any = true;
        writer.beginObject();
        writer.key(QStringLiteral("questionItemId"));
        writer.string(question.id);
        writer.key(QStringLiteral("question"));
        writer.string(question.text);
        writer.key(QStringLiteral("answer"));
        writer.string(answer);
        writer.endObject();
    }
    writer.endArray();
    // Returns the empty text instead of tags around "[]", which decode would accept as a message.
    if (!any)
        return {};
    return kOpenTag + u'\n' + QString::fromUtf8(writer.bytes()) + u'\n' + kCloseTag;
}

std::optional<QList<QuestionAnswer>> QuestionReply::decode(const QString& text) {
    if (!text.startsWith(kOpenTag) || !text.endsWith(kCloseTag))
        return std::nullopt;
    const qsizetype length = text.size() - kOpenTag.size() - kCloseTag.size();
    // A negative length must not reach mid, which reads -1 as everything up to the end.
    if (length < 0)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(text.mid(kOpenTag.size(), length).toUtf8(), &error);
    // The line feeds that text puts around the array need no trimming, because JSON allows white
    // space there.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    // Every element must be an answer: one that is not makes the whole message unreadable.
    QList<QuestionAnswer> decoded;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        const QJsonValue id = object.value(QLatin1String("questionItemId"));
        const QJsonValue question = object.value(QLatin1String("question"));
        const QJsonValue answer = object.value(QLatin1String("answer"));
        // The type checks come before any conversion because toString would quietly turn a number
        // such as 5 into an empty string.
        if (!value.isObject() || !id.isString() || !question.isString() || !answer.isString())
            return std::nullopt;
        decoded.append({id.toString(), question.toString(), answer.toString()});
    }
    return decoded;
}

QuestionAnswers QuestionReply::answers(const QString& text, const QList<CodexQuestion>& questions) {
    const std::optional<QList<QuestionAnswer>> decoded = decode(text);
    if (!decoded)
        return {};
    QuestionAnswers map;
    for (const QuestionAnswer& answer : *decoded) {
        // A question reworded since the choice no longer takes it.
        for (const CodexQuestion& question : questions) {
            if (question.id == answer.questionItemId && question.text == answer.question &&
                question.supportsReply()) {
                // A later answer to the same id replaces an earlier one: "x" followed by "y"
                // leaves "y". The break ends only the search through the questions.
                map.insert(answer.questionItemId, answer.answer);
                break;
            }
        }
    }
    return map;
}

std::optional<QString> QuestionReply::words(const QString& text) {
    // A prompt read back may carry white space around the message.
    const std::optional<QList<QuestionAnswer>> decoded = decode(text.trimmed());
    if (!decoded || decoded->isEmpty())
        return std::nullopt;
    QString given;
    for (const QuestionAnswer& answer : *decoded) {
        const QString trimmed = answer.answer.trimmed();
        if (!trimmed.isEmpty())
            given = given.isEmpty() ? trimmed : tx("{0}；{1}", given, trimmed).displayString();
    }
    // Blank answers are skipped above, so a message holding nothing else still reads as answered,
    // just without any words.
    return given.isEmpty() ? tx("已回答").displayString() : tx("已回答：{0}", given).displayString();
}

// Stricter than text, which skips a question it cannot answer: here a single one refuses the whole
// set. Unanswered questions are no obstacle, so one answer out of three is enough.
bool QuestionReply::canSubmit(const QList<CodexQuestion>& questions, const QuestionAnswers& answers) {
    if (questions.isEmpty())
        return false;
    bool answered = false;
    for (const CodexQuestion& question : questions) {
        if (!question.supportsReply())
            return false;
        answered = answered || !blank(answers.value(question.id));
    }
    return answered;
}
