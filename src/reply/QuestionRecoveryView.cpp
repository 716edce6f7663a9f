/*
 * Warns that an answer's delivery is unconfirmed and lets the user start its recovery. The page
 * holds all the state; refresh derives visibility and the button's availability from it.
 */
#include "reply/QuestionRecoveryView.h"

#include "l10n/Localization.h"
#include "reply/TaskReplyPage.h"
#include "ui/AccessibleButton.h"
#include "ui/Symbols.h"
#include "ui/TextColors.h"

#include <QHBoxLayout>
#include <QLabel>

QuestionRecoveryView::QuestionRecoveryView(TaskReplyPage& page, bool large, QWidget* parent)
    : QWidget(parent), m_page(page) {
    QFont small = font();
    small.setPointSize(large ? 12 : 11);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* warning = new QLabel(tx("暂未确认回答是否送达，你的选择已保留。").displayString(), this);
    warning->setTextFormat(Qt::PlainText);
    warning->setWordWrap(true);
    warning->setFont(small);
    QPalette palette = warning->palette();
    palette.setColor(QPalette::WindowText, systemColor(SystemColor::Orange, colorSchemeOf(this)));
    warning->setPalette(palette);
    m_recover = new AccessibleButton(TintedButtonStyle{true, 32}, this);
    auto* label = new QLabel(tx("核对并恢复回答…").displayString(), m_recover);
    label->setFont(small);
    m_recover->setContent(label);
    m_recover->setAccessibleName(label->text());
    row->addWidget(warning, 1);
    row->addWidget(m_recover);
    // Asks for the pending delivery at the click, since it may have been settled after the last
    // refresh. The local copy also stays valid if the page drops its own during the recovery.
    connect(m_recover, &QAbstractButton::clicked, this, [this] {
        if (const std::optional<ReplyDelivery> delivery = m_page.pendingQuestionDelivery())
            m_page.recoverQuestionReply(*delivery);
    });
    connect(&m_page, &TaskReplyPage::changed, this, &QuestionRecoveryView::refresh);
    refresh();
}

void QuestionRecoveryView::refresh() {
    setVisible(m_page.pendingQuestionDelivery().has_value() && !m_page.answerSending());
    // The view can be visible with its button disabled: a submission or send under way must end
    // before a recovery can start.
    m_recover->setEnabled(!m_page.submittingQuestion() && !m_page.questionSending());
}
