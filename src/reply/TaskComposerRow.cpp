/*
 * Builds the composer at the foot of a task page: the reasoning effort control, the attachment
 * strip, and a box with the reply field and the send button. The constructor creates the controls
 * once and wires their actions to the page; render then brings them in line with the page, the
 * draft stores and the last Inputs. Only a language change triggers render from here, so the owner
 * has to call it after any other change. Sending effort changes and sending replies lock each
 * other out through effortDisabled and sendDisabled.
 */
#include "reply/TaskComposerRow.h"

#include "l10n/Localization.h"
#include "newchat/ReasoningEffortControl.h"
#include "reply/ReplyDrafts.h"
#include "reply/ReplyTextView.h"
#include "reply/ReplyVoice.h"
#include "reply/TaskAttachmentStrip.h"
#include "reply/TaskReplyPage.h"
#include "ui/AccessibleButton.h"
#include "ui/MarluneTypography.h"
#include "ui/RoundedTint.h"
#include "ui/Surfaces.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr qreal kBoxRadius = 12;

// The composer's reading surface with a faint line just inside its edge.
class ComposerBox final : public MarluneReadingSurface {
public:
    explicit ComposerBox(QWidget* parent) : MarluneReadingSurface(kBoxRadius, false, parent) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        // The surface goes first, so that the line is drawn on top of it.
        MarluneReadingSurface::paintEvent(event);
        // The line lies on the edge: a part well inside (the caret's blink) leaves it as it is.
        if (plainPart(QRectF(rect()), kBoxRadius, event->rect(), 2))
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.06f);
        painter.setPen(QPen(line, 1));
        // A pen 1 wide is centred on its path, so half a pixel inward keeps the whole line inside
        // the box. The radius shrinks by the same half, to 11.5, so the corners stay parallel to
        // the edge.
        const QRectF inside = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(inside, kBoxRadius - 0.5, kBoxRadius - 0.5);
    }
};

// The send button's face: the arrow in the window colour on the text colour.
class SendFace final : public QWidget {
public:
    explicit SendFace(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The colours are read from the palette at each paint, so the face follows a theme change
        // without keeping any state.
        fillRoundedTint(painter, QRectF(rect()), 9, palette().color(QPalette::WindowText), 0.85);
        const qreal side = 15;
        const QPixmap arrow = symbolPixmap(QStringLiteral("arrow-up"), side,
                                           palette().color(QPalette::Window), devicePixelRatioF());
        // Centred: (36 - 15) / 2 leaves 10.5 on each side.
        painter.drawPixmap(QPointF((width() - side) / 2, (height() - side) / 2), arrow);
    }
};

} // namespace

TaskComposerRow::TaskComposerRow(Services services, QWidget* parent)
    : QWidget(parent), m_page(services.page), m_drafts(services.drafts),
      m_questionDrafts(services.questionDrafts), m_voice(services.voice) {
    setObjectName(QStringLiteral("task-composer"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* effortRow = new QHBoxLayout;
    effortRow->setContentsMargins(0, 0, 0, 0);
    // services is taken by value so that the bridge and the timers can be moved on into the
    // controls that use them.
    m_effort =
        new ReasoningEffortControl(m_page.task().id, services.effortReads, std::move(services.effortBridge),
                                   std::move(services.effortTimer), this);
    effortRow->addWidget(m_effort);
    effortRow->addStretch(1);
    column->addLayout(effortRow);
    // The page refuses sends and locks question answers while a change is saved.
    connect(m_effort, &ReasoningEffortControl::savingChanged, &m_page, &TaskReplyPage::setEffortSaving);

    m_strip = new TaskAttachmentStrip(m_drafts, this);
    column->addWidget(m_strip);

    m_box = new ComposerBox(this);
    m_editor = new ReplyTextView(m_drafts, m_box, std::move(services.holdTimer));
    m_editor->setThreadID(m_page.task().id);
    // The field keeps a plain pointer to the page and does not own it.
    m_editor->setVoice(&m_page);
    // The composer's surface shows through; the field's own base colour would sit on it as a second box.
    m_editor->viewport()->setAutoFillBackground(false);
    // Return goes straight to the page's slot, past the send button and its enabled state.
    connect(m_editor, &ReplyTextView::sendRequested, &m_page, &TaskReplyPage::sendReply);
    buildComposer();
    column->addWidget(m_box);

    // The texts are made in render, so the last inputs are rendered again in the new language.
    connect(&L10n::notifier(), &L10n::Notifier::languageChanged, this, [this] { render(m_inputs); });
    // Comes after buildComposer, since render uses the send button and its face. It gives the
    // controls their first texts and states from default inputs.
    render(m_inputs);
}

TaskComposerRow::~TaskComposerRow() = default;

void TaskComposerRow::buildComposer() {
    auto* row = new QHBoxLayout(m_box);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(8);
    row->setAlignment(Qt::AlignBottom);
    auto* editorFrame = new QVBoxLayout;
    // 4 above and below a one-line field of 28 make 36, the height of the send face, so the two
    // line up.
    editorFrame->setContentsMargins(0, 4, 0, 4);
    editorFrame->addWidget(m_editor);
    row->addLayout(editorFrame, 1);

    m_send = new AccessibleButton({false, 32}, m_box);
    m_send->setObjectName(QStringLiteral("reply-send"));
    m_sendFace = new SendFace;
    m_send->setContent(m_sendFace);
    m_send->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_send, &QAbstractButton::clicked, &m_page, &TaskReplyPage::sendReply);
    // Held at the bottom, so the button stays beside the last line while the field grows to 72.
    row->addWidget(m_send, 0, Qt::AlignBottom);
}

void TaskComposerRow::render(const Inputs& inputs) {
    // Stored first, because placeholder reads the display state from m_inputs. The language
    // handler passes m_inputs itself, which makes this a harmless self-assignment.
    m_inputs = inputs;
    const QString& thread = m_page.task().id;
    const MarluneTypography type{inputs.largeFont};

    m_effort->setThreadID(thread);
    m_effort->setChangesDisabled(effortDisabled());
    m_effort->setFont(type.font(11, 12));

    // A thread without a draft entry, or an entry without attachments, counts as an empty list.
    const auto entry = m_drafts.entries().constFind(thread);
    const QList<ReplyAttachment> attachments = entry != m_drafts.entries().cend() && entry->attachments
                                                   ? *entry->attachments
                                                   : QList<ReplyAttachment>();
    m_strip->render(thread, attachments, inputs.largeFont);
    // Hidden when empty, so that the column gives it neither height nor spacing.
    m_strip->setVisible(!attachments.isEmpty());

    m_editor->setThreadID(thread);
    m_editor->setFontSize(type.size(14, 15));
    m_editor->setPlaceholder(placeholder());
    // Can be passed at every render, as the field carries out each request value only once.
    m_editor->requestFocus(m_page.editorFocusRequest());
    m_box->setToolTip(
        tx("输入文字；按住输入框或 {0} 录音。Enter 发送，Ctrl+Enter 换行。", m_voice.shortcutLabel())
            .displayString());

    m_send->setEnabled(!sendDisabled());
    // Assistive tools hear that the reply is being sent, as the face itself does not change.
    m_send->setAccessibleName(m_drafts.sending().contains(thread) ? tx("正在发送").displayString()
                                                                  : tx("发送").displayString());
    m_send->setToolTip(tx("Enter 发送，Ctrl+Enter 换行").displayString());
    m_sendFace->update();
}

// The first match wins: the hint for ending a held recording hides the one for a working task, and
// the shortcut is named only when neither applies.
QString TaskComposerRow::placeholder() const {
    if (m_page.holding())
        return tx("松开鼠标结束录音…").displayString();
    if (m_inputs.displayState == TaskStatus::State::Working)
        return tx("正在处理，可以补充要求…").displayString();
    return tx("输入消息，或按住 {0} 说话…", m_voice.shortcutLabel()).displayString();
}

// True while a reply or a question's answer is on its way, whether the page or one of the two
// draft stores reports it, so the effort cannot change under a running send.
bool TaskComposerRow::effortDisabled() const {
    const QString& thread = m_page.task().id;
    return m_page.busy() || m_page.sendingReply() || m_page.submittingQuestion() ||
           m_drafts.sending().contains(thread) || m_questionDrafts.sending().contains(thread);
}

// The other half of the lock: no send while an effort change is being saved, which the page learns
// from savingChanged. Whether the draft itself can be sent is left to the store.
bool TaskComposerRow::sendDisabled() const {
    return m_page.busy() || m_page.effortSaving() || m_page.sendingReply() ||
           !m_drafts.canRequestSend(m_page.task().id);
}
