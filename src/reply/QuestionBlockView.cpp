/*
 * Builds the widgets for one question and keeps them in step with the answers held by the page.
 * Choosing an option and typing in the field both end in TaskReplyPage::setAnswer; when the page
 * signals a change, refresh reads the answer back and updates the circles and the field. The view
 * therefore keeps no answer of its own. Whether the question can be answered here is settled once,
 * in the constructor, and decides which widgets exist.
 */
#include "reply/QuestionBlockView.h"

#include "content/ReplyMarkdown.h"
#include "content/ReplyMarkdownText.h"
#include "l10n/Localization.h"
#include "reply/QuestionAnswerField.h"
#include "reply/TaskReplyPage.h"
#include "ui/AccessibleButton.h"
#include "ui/SecondaryLabel.h"
#include "ui/Symbols.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtMath>

namespace {

// The height of a text's first line in a font: Chinese characters come from a taller face than Latin ones.
qreal firstLineHeight(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // A text line has no height until a width lays it out; this one is wide enough that an
    // ordinary option does not wrap.
    if (line.isValid())
        line.setLineWidth(100'000);
    layout.endLayout();
    return line.isValid() ? line.height() : QFontMetricsF(font).height();
}

} // namespace

// Keeps a reference to the page, which must outlive the view, and moves the question into
// m_question, so the body must read the member and not the emptied parameter.
QuestionBlockView::QuestionBlockView(TaskReplyPage& page, CodexQuestion question, bool large, QWidget* parent)
    : QWidget(parent), m_page(page), m_question(std::move(question)) {
    const int size = large ? 15 : 14;
    QFont body = font();
    body.setPointSize(size);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    // At the answer's fonts, as plain runs: a question is never read as markdown.
    m_text = new ReplyMarkdownText(ReplyText{ReplyRun::plain(displayText(textOf(m_question)))},
                                   MarluneTypography{large}, 0, false, false, QFont::Normal, nullptr, this);
    layout->addWidget(m_text);
    if (m_question.text.isEmpty())
        connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this,
                [this] { m_text->setText(ReplyText{ReplyRun::plain(displayText(textOf(m_question)))}); });

    const bool answerable = m_question.supportsReply();
    for (const QString& option : m_question.options) {
        // Options that cannot be chosen become bullet lines and stay out of m_options and
        // m_symbols, so refresh leaves them alone.
        if (!answerable) {
            auto* line = new SecondaryLabel(QStringLiteral("• ") + option, this);
            line->setWordWrap(true);
            line->setFont(body);
            layout->addWidget(line);
            continue;
        }
        auto* button = new AccessibleButton(TintedButtonStyle{false, 32}, this);
        auto* content = new QWidget(button);
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(7, 7, 7, 7);
        row->setSpacing(8);
        auto* mark = new SymbolView(QStringLiteral("circle"), size, content);
        // Top-aligned with the text, centred on its first line: a wrapped option keeps its circle at the top.
        mark->setFixedSize(size, qCeil(firstLineHeight(option, body)));
        auto* label = new QLabel(option, content);
        // Left to itself, QLabel would take an option such as "<b>yes</b>" for rich text and
        // swallow the tags.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(body);
        row->addWidget(mark, 0, Qt::AlignTop);
        row->addWidget(label, 1, Qt::AlignTop);
        button->setContent(content);
        button->setAccessibleName(option);
        connect(button, &QAbstractButton::clicked, this,
                [this, option] { m_page.setAnswer(option, m_question); });
        // Both lists grow together, one item per option in order; refresh relies on index i
        // meaning the same option in them and in m_question.options.
        m_options.append(button);
        m_symbols.append(mark);
        layout->addWidget(button);
    }
    if (answerable) {
        m_field = new QuestionAnswerField(this);
        m_field->setPlaceholderText(tx("也可以填写自己的答案").displayString());
        m_field->setAccessibleName(tx("问题的回答：{0}", m_question.text).displayString());
        m_field->setFont(body);
        m_field->setTextMargins(8, 8, 8, 8);
        // textEdited fires for the user's edits but not for setText, so an answer put in by
        // showAnswer is not sent back to the page.
        connect(m_field, &QLineEdit::textEdited, this,
                [this](const QString& answer) { m_page.setAnswer(answer, m_question); });
        // The page submits only what can be submitted (every answer given here, nothing locked).
        connect(m_field, &QuestionAnswerField::submitRequested, &m_page, &TaskReplyPage::submitQuestions);
        layout->addWidget(m_field);
    }
    connect(&m_page, &TaskReplyPage::changed, this, &QuestionBlockView::refresh);
    refresh();
}

QString QuestionBlockView::textOf(const CodexQuestion& question) {
    if (!question.text.isEmpty())
        return question.text;
    // A request Codex holds the turn on and gives only to the session that started it: the bridge names its
    // kind first in the id.
    const QString kind = QJsonDocument::fromJson(question.id.toUtf8()).array().at(0).toString();
    if (kind == QLatin1String("waitingOnApproval"))
        return tx("Codex 正在等待你批准一项操作，本轮在批准前暂停。要批准的内容只在原会话中显示。")
            .displayString();
    if (kind == QLatin1String("waitingOnUserInput"))
        return tx("Codex 正在等待你回答一个问题，本轮在回答前暂停。问题只在原会话中显示。").displayString();
    // Reached only with an empty text. An id that is not a JSON array lands here too, since its
    // kind comes out as an empty string and matches neither case.
    return question.text;
}

QString QuestionBlockView::displayText(const QString& text) {
    return ReplyMarkdown::contentReferences(ReplyMarkdown::withoutMemoryCitations(text), false);
}

void QuestionBlockView::refresh() {
    const bool locked = m_page.questionLocked();
    const QString answer = m_page.selectedAnswers().value(m_question.id);
    for (qsizetype i = 0; i < m_options.size(); ++i) {
        // Compares by text, so typing "Yes" in the field also marks an option "Yes". The null test
        // matters because Qt treats null and empty strings as equal: without it, an empty option
        // would look chosen while no answer is stored.
        const bool chosen = m_question.options.value(i) == answer && !answer.isNull();
        m_options[i]->setEnabled(!locked);
        m_options[i]->setAccessibleValue(chosen ? tx("已选择").displayString()
                                                : tx("未选择").displayString());
        m_symbols[i]->setSymbol(chosen ? QStringLiteral("largecircle-fill-circle")
                                       : QStringLiteral("circle"));
    }
    if (m_field) {
        m_field->setEnabled(!locked);
        // After typing here the stored answer normally equals the field's text, so showAnswer
        // returns early and the cursor stays put.
        m_field->showAnswer(answer);
    }
}
