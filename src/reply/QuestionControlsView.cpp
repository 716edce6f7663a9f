/*
 * Offers one of two buttons under the questions, with a note that fits the page's state. Both
 * buttons are built once, and refresh picks between them each time the page changes. Submitting
 * goes straight to the page, while opening the original thread is only passed on as this view's
 * own signal.
 */
#include "reply/QuestionControlsView.h"

#include "l10n/Localization.h"
#include "reply/TaskReplyPage.h"
#include "ui/AccessibleButton.h"
#include "ui/SecondaryLabel.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {

// The words live in a child label, and the accessible name is set separately; whoever changes the
// text later must update both.
AccessibleButton* textButton(const QString& text, const QFont& font, QWidget* parent) {
    auto* button = new AccessibleButton(TintedButtonStyle{true, 32}, parent);
    auto* label = new QLabel(text, button);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    button->setContent(label);
    button->setAccessibleName(text);
    return button;
}

} // namespace

QuestionControlsView::QuestionControlsView(TaskReplyPage& page, bool large, QWidget* parent)
    : QWidget(parent), m_page(page) {
    QFont small = font();
    small.setPointSize(large ? 12 : 11);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_submit = textButton(tx("提交回答").displayString(), small, this);
    m_open = textButton(tx("回原会话作答").displayString(), small, this);
    m_note = new SecondaryLabel({}, this);
    m_note->setFont(small);
    row->addWidget(m_submit);
    row->addWidget(m_open);
    row->addWidget(m_note);
    row->addStretch(1);
    connect(m_submit, &QAbstractButton::clicked, &m_page, &TaskReplyPage::submitQuestions);
    connect(m_open, &QAbstractButton::clicked, this, &QuestionControlsView::openRequested);
    connect(&m_page, &TaskReplyPage::changed, this, &QuestionControlsView::refresh);
    // The page stays open across a switch of the interface language.
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, [this] {
        for (const auto& [button, text] :
             {std::pair{m_submit, tx("提交回答")}, std::pair{m_open, tx("回原会话作答")}}) {
            // Finds the label by type, which works because textButton puts just one QLabel in the
            // button.
            if (auto* label = button->findChild<QLabel*>())
                label->setText(text.displayString());
            button->setAccessibleName(text.displayString());
        }
        // The note depends on the page's state as well as the language, so refresh chooses it
        // anew.
        refresh();
    });
    refresh();
}

QString QuestionControlsView::note() const {
    return m_note->text();
}

void QuestionControlsView::refresh() {
    const bool answerable = m_page.questionsAnswerable();
    m_submit->setVisible(answerable);
    m_open->setVisible(!answerable);
    m_submit->setEnabled(m_page.canSubmitQuestions());
    // The order decides: questions that cannot be answered here get their own note even while the
    // page is locked.
    if (!answerable)
        m_note->setText(tx("此类问题暂需在原会话确认").displayString());
    else if (m_page.questionLocked())
        m_note->setText(tx("正在核对…").displayString());
    else
        m_note->setText(tx("可只提交已回答的问题").displayString());
}
