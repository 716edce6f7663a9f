/*
 * Checks the message that carries a user's answers to Codex questions, in both directions:
 * QuestionReply::text builds one tagged JSON text from questions and answers, and answers, decode
 * and words read such a text back. A question's id ties the two sides together, so the tests build
 * ids with askedID and use the same id as the key of the answer. They pin the exact bytes first,
 * then which answers are left out, which stored answers still count and which ids can be answered
 * at all. The words test changes the interface language for the whole process and ends by setting
 * zh-Hans.
 */
#include "l10n/Localization.h"
#include "reply/QuestionReply.h"

#include <QTest>

namespace {

// An id is itself a compact JSON array of three texts. The item goes in as it is, unescaped, so it
// must hold no quote or backslash or the id stops being JSON.
QString askedID(const QString& item) {
    return QStringLiteral("[\"request_user_input_async\",\"019a0000-0000-7000-8000-0000000000f1\",\"%1\"]")
        .arg(item);
}

CodexQuestion question(const QString& id, const QString& text, QStringList options = {}) {
    CodexQuestion q;
    q.id = id;
    q.text = text;
    q.options = std::move(options);
    return q;
}

// The line feeds belong to the tags, so kOpen + JSON + kClose has the layout that exactBytes
// expects and a damaged text differs only in the part under test.
const QString kOpen = QStringLiteral("<send_user_message_question_reply>\n");
const QString kClose = QStringLiteral("\n</send_user_message_question_reply>");

} // namespace

class TestQuestionReply : public QObject {
    Q_OBJECT
private slots:
    // The message is exactly what Codex reads: compact, keys in order, non-ASCII raw, every "/" escaped so
    // that no answer can close the tag around it.
    void exactBytes() {
        const QString first = askedID(QStringLiteral("item-1"));
        const QString second = askedID(QStringLiteral("item-2"));
        const QList<CodexQuestion> questions{question(first, QStringLiteral("颜色 \"primary\"?")),
                                             question(second, QStringLiteral("a/b"))};
        // The first answer holds the closing tag itself plus white space at both ends, so one
        // value tests the escaping of "/" and that nothing is trimmed.
        const QuestionAnswers answers{{first, QStringLiteral(" 红色</send_user_message_question_reply>\n")},
                                      {second, QStringLiteral("ok")}};
        const QString text = QuestionReply::text(questions, answers);
        // Written out: every quote of the ids escaped, "/" as "\/", CJK as UTF-8.
        const QByteArray id1 =
            "\"[\\\"request_user_input_async\\\",\\\"019a0000-0000-7000-8000-0000000000f1\\\","
            "\\\"item-1\\\"]\"";
        // QByteArray::replace changes the array it is called on, so it works on a copy and id1
        // keeps "item-1" for the expected text below.
        const QByteArray id2 = QByteArray(id1).replace("item-1", "item-2");
        // A hex escape in a C++ literal takes in every hex digit that follows, so the character
        // after each run of bytes must not be one; here it is a space or "<".
        const QByteArray expected = "<send_user_message_question_reply>\n[{\"questionItemId\":" + id1 +
                                    ",\"question\":\"\xe9\xa2\x9c\xe8\x89\xb2 \\\"primary\\\"?\",\"answer\":"
                                    "\" \xe7\xba\xa2\xe8\x89\xb2<\\/send_user_message_question_reply>\\n\"},"
                                    "{\"questionItemId\":" +
                                    id2 +
                                    ",\"question\":\"a\\/b\",\"answer\":\"ok\"}]\n"
                                    "</send_user_message_question_reply>";
        QCOMPARE(text.toUtf8(), expected);
        // The tag inside the answer was written as "<\/send…", which this search does not match,
        // so the one hit is the real end of the message.
        QCOMPARE(text.count(QStringLiteral("</send_user_message_question_reply>")), 1);
        // Read back unchanged, untrimmed.
        QCOMPARE(QuestionReply::answers(text, questions), answers);
    }

    void blankAnswers_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces") << QStringLiteral("   ");
        // U+3000 is the wide space of Chinese text. Unicode counts it as white space, so an answer
        // made of it is as blank as one of plain spaces.
        QTest::newRow("ideographic space and line feeds") << QStringLiteral("\u3000\n\r\n\t");
    }
    void blankAnswers() {
        QFETCH(QString, answer);
        const QString first = askedID(QStringLiteral("item-1"));
        const QString second = askedID(QStringLiteral("item-2"));
        const QList<CodexQuestion> questions{question(first, QStringLiteral("one")),
                                             question(second, QStringLiteral("two"))};
        QVERIFY(QuestionReply::blank(answer));
        // With nothing left to send the result is an empty text, not a pair of tags around an
        // empty list.
        QVERIFY(QuestionReply::text(questions, {{first, answer}, {second, answer}}).isEmpty());
        // The second question has no entry in the answers at all, which counts the same as a blank
        // one.
        QVERIFY(!QuestionReply::canSubmit(questions, {{first, answer}}));
        // One real answer among blank ones is enough, and only it is sent.
        const QuestionAnswers some{{first, answer}, {second, QStringLiteral("yes")}};
        QVERIFY(QuestionReply::canSubmit(questions, some));
        const QString text = QuestionReply::text(questions, some);
        QVERIFY(!text.contains(QStringLiteral("item-1")));
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(QuestionReply::answers(text, questions), (QuestionAnswers{{second, QStringLiteral("yes")}}));
    }

    // A stored choice counts only for the question asked now, in its wording now.
    void readBack() {
        const QString first = askedID(QStringLiteral("item-1"));
        const QString second = askedID(QStringLiteral("item-2"));
        const QList<CodexQuestion> asked{question(first, QStringLiteral("one")),
                                         question(second, QStringLiteral("two"))};
        const QString text =
            QuestionReply::text(asked, {{first, QStringLiteral("A")}, {second, QStringLiteral("B")}});
        // The first question keeps its id and changes only its wording, so a match on the id alone
        // would wrongly bring back "A".
        const QList<CodexQuestion> reworded{question(first, QStringLiteral("one, reworded")),
                                            question(second, QStringLiteral("two"))};
        QCOMPARE(QuestionReply::answers(text, reworded), (QuestionAnswers{{second, QStringLiteral("B")}}));

        QVERIFY(QuestionReply::answers(QString(), asked).isEmpty());
        QVERIFY(QuestionReply::text({}, {}).isEmpty());
        // Each text breaks at another point: an entry with a number as id, an object in place of
        // the list, JSON that ends early, a closing tag without its last character, and a closing
        // tag alone. None may give even part of an answer.
        for (const QString& damaged :
             {kOpen + QStringLiteral("[{\"questionItemId\":1}]") + kClose,
              kOpen + QStringLiteral("{}") + kClose, kOpen + QStringLiteral("[") + kClose, text.chopped(1),
              QStringLiteral("</send_user_message_question_reply>")})
            QVERIFY2(QuestionReply::answers(damaged, asked).isEmpty(), qPrintable(damaged));
    }

    // A sent message read back as a turn's prompt shows as the answers given, in the interface's language;
    // any other text is no answer message.
    void words_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one, zh-Hans")
            << "zh-Hans" << QStringList{QStringLiteral("Red")} << QStringLiteral("已回答：Red");
        QTest::newRow("one, en") << "en" << QStringList{QStringLiteral("Red")}
                                 << QStringLiteral("Answered: Red");
        QTest::newRow("two, zh-Hans, trimmed")
            << "zh-Hans" << QStringList{QStringLiteral(" 红色\n"), QStringLiteral("Python")}
            << QStringLiteral("已回答：红色；Python");
        QTest::newRow("three, en") << "en"
                                   << QStringList{QStringLiteral("A"), QStringLiteral("B"),
                                                  QStringLiteral("C/D")}
                                   << QStringLiteral("Answered: A; B; C/D");
    }
    void words() {
        QFETCH(QString, language);
        QFETCH(QStringList, given);
        QFETCH(QString, shown);
        // Set before words is called, because the prefix and the separator follow the language:
        // "Answered: A; B" in English, "已回答：红色；Python" in Chinese.
        L10n::applyPreference(language);
        QList<CodexQuestion> asked;
        QuestionAnswers answers;
        for (qsizetype i = 0; i < given.size(); ++i) {
            const QString id = askedID(QStringLiteral("item-%1").arg(i));
            asked << question(id, QStringLiteral("q%1").arg(i));
            answers.insert(id, given.at(i));
        }
        const QString text = QuestionReply::text(asked, answers);
        // Compared as an optional, so that "no answer message" and an empty text remain different
        // results.
        QCOMPARE(QuestionReply::words(text), std::optional<QString>(shown));
        // As a prompt read back, with white space around it.
        QCOMPARE(QuestionReply::words(QStringLiteral("\n") + text + QStringLiteral("  \n")),
                 std::optional<QString>(shown));
        // The decoded answers keep the message's order and words.
        const std::optional<QList<QuestionAnswer>> decoded = QuestionReply::decode(text);
        QVERIFY(decoded);
        QCOMPARE(decoded->size(), given.size());
        QCOMPARE(decoded->first().question, QStringLiteral("q0"));
        L10n::applyPreference(QStringLiteral("zh-Hans"));
    }
    void wordsOfOtherTexts() {
        // An empty list between correct tags is no answer either, and the last text only mentions
        // the opening tag in mid-sentence, so finding the tag somewhere is not enough.
        for (const QString& text :
             {QString(), QStringLiteral("Fix the parser"), kOpen + QStringLiteral("[]") + kClose,
              kOpen + QStringLiteral("[{\"questionItemId\":1}]") + kClose,
              QStringLiteral("Fix <send_user_message_question_reply> quoting")})
            QVERIFY2(!QuestionReply::words(text), qPrintable(text));
    }

    void supportsReply_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("answerable");
        // An answerable id is an array of exactly three elements whose first is exactly
        // "request_user_input_async". Each later row breaks one part of that.
        QTest::newRow("three, tool first") << askedID(QStringLiteral("x")) << true;
        QTest::newRow("not JSON") << QStringLiteral("call_123") << false;
        QTest::newRow("object") << QStringLiteral("{\"a\":1}") << false;
        QTest::newRow("two") << QStringLiteral("[\"request_user_input_async\",\"t\"]") << false;
        QTest::newRow("four") << QStringLiteral("[\"request_user_input_async\",\"t\",\"i\",\"j\"]") << false;
        QTest::newRow("another tool") << QStringLiteral("[\"request_user_input\",\"t\",\"i\"]") << false;
        QTest::newRow("not a text") << QStringLiteral("[1,\"t\",\"i\"]") << false;
    }
    void supportsReply() {
        QFETCH(QString, id);
        QFETCH(bool, answerable);
        const QList<CodexQuestion> questions{question(id, QStringLiteral("q"), {QStringLiteral("Red")})};
        QCOMPARE(questions.first().supportsReply(), answerable);
        const QuestionAnswers answers{{id, QStringLiteral("Red")}};
        // The answer "Red" is not blank, so a refusal here can come only from the id.
        // supportsReply, canSubmit and text must agree, or the interface would offer a submit that
        // produces no message.
        QCOMPARE(QuestionReply::canSubmit(questions, answers), answerable);
        QCOMPARE(QuestionReply::text(questions, answers).isEmpty(), !answerable);
    }
};

QTEST_GUILESS_MAIN(TestQuestionReply)
#include "test_question_reply.moc"
