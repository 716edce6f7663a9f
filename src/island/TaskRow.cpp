/*
 * Draws one session as a button with icon, title and status, and recomputes all of it in render()
 * from the task, the observer, the drafts and the links. A new task, the context's changed signal
 * and a refresh that alters the status text lead there. render() first has layoutTexts() build the
 * compact or the detailed arrangement, then sets the texts, then has fitCompactTitle() share out
 * the width. An event filter repeats that last step when the text area is resized.
 */
#include "island/TaskRow.h"

#include "codex/CodexObserver.h"
#include "codex/SessionLinks.h"
#include "island/IslandViewContext.h"
#include "island/TaskRows.h"
#include "reply/ReplyDrafts.h"
#include "reply/TaskHeaderWidgets.h"
#include "ui/MarluneTypography.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// The result is a reference, so without a draft store it needs an empty map that outlives the
// call; the static one serves all rows.
const QMap<QString, ReplyDraft>& draftsOf(const IslandViewContext& context) {
    static const QMap<QString, ReplyDraft> none;
    return context.services().drafts ? context.services().drafts->entries() : none;
}

QList<SessionLink> linksOf(const IslandViewContext& context) {
    return context.services().links ? context.services().links->entries() : QList<SessionLink>();
}

} // namespace

TaskRow::TaskRow(IslandViewContext& context, const CodexTask& task, QWidget* parent)
    : QWidget(parent), m_context(context), m_task(task) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    m_open = new AccessibleButton({false, 32}, this);
    m_open->setObjectName(QStringLiteral("task-row"));
    m_label = new QWidget;
    auto* label = new QHBoxLayout(m_label);
    label->setSpacing(9);
    auto* cell = new QWidget(m_label);
    cell->setFixedSize(18, 18);
    m_icon = new TaskStatusIcon(context.defaults(), cell);
    m_icon->setGeometry(0, 0, 18, 18);
    label->addWidget(cell);
    m_texts = new QWidget(m_label);
    // The text area's width is settled by the layouts around it, so its own resize event is the
    // moment to divide that width again.
    m_texts->installEventFilter(this);
    m_titleText = new ClampedText(1, m_texts);
    m_statusText = new ClampedText(1, m_texts);
    label->addWidget(m_texts, 1);
    m_pencil = new SymbolView(QStringLiteral("pencil"), 11, m_label);
    m_chevron = new SymbolView(QStringLiteral("chevron-right"), 11, m_label);
    label->addWidget(m_pencil);
    label->addWidget(m_chevron);
    m_open->setContent(m_label);
    row->addWidget(m_open, 1);

    m_reminder = new AccessibleButton({false, 32}, this);
    m_reminder->setObjectName(QStringLiteral("task-row-reminder"));
    m_reminder->setFixedSize(26, 32);
    m_reminder->setContent(new SymbolView(QStringLiteral("xmark-circle"), 13));
    row->addWidget(m_reminder);

    connect(m_open, &QAbstractButton::clicked, this, [this] { m_context.openTask(m_task); });
    connect(m_reminder, &QAbstractButton::clicked, this, [this] {
        // The reminder is the one found by the last render(), and may be absent by the time of a
        // click.
        if (m_pendingReminder)
            m_context.codex().completions().clearCompletionReminders({*m_pendingReminder});
    });
    connect(&context, &IslandViewContext::changed, this, &TaskRow::render);
    // Only a thread whose state is unknown says whether a read runs.
    connect(&context, &IslandViewContext::refreshingChanged, this, [this] {
        // Comparing with the status already shown spares most rows a full render each time a
        // refresh starts or ends.
        if (TaskRows::status(m_context.codex().listText(m_task)) != m_status)
            render();
    });
    render();
}

void TaskRow::setTask(const CodexTask& task) {
    if (task == m_task)
        return;
    m_task = task;
    render();
}

// m_detailed starts empty, so the first call builds a layout whichever mode is asked for; later
// calls return early unless the mode changes.
void TaskRow::layoutTexts(bool detailed) {
    if (m_detailed == detailed)
        return;
    m_detailed = detailed;
    // A widget takes no second layout while it has one, so the old one goes first. Deleting a
    // layout leaves its widgets alive, and both labels are put into the new box below.
    delete m_texts->layout();
    QBoxLayout* box = detailed ? static_cast<QBoxLayout*>(new QVBoxLayout(m_texts))
                               : static_cast<QBoxLayout*>(new QHBoxLayout(m_texts));
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(detailed ? 4 : 9);
    // Lifts the fixed width that fitCompactTitle() set, which would otherwise keep the title
    // narrow in the detailed layout.
    if (detailed) {
        m_titleText->setMinimumWidth(0);
        m_titleText->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    box->addWidget(m_titleText);
    box->addWidget(m_statusText, 1);
    m_statusText->setMaxLines(detailed ? 2 : 1);
    fitCompactTitle();
    auto* label = static_cast<QHBoxLayout*>(m_label->layout());
    label->setContentsMargins(5, detailed ? 10 : 7, 5, detailed ? 10 : 7);
    label->setAlignment(detailed ? Qt::AlignTop : Qt::AlignVCenter);
    for (int i = 0; i < label->count(); ++i)
        label->setAlignment(label->itemAt(i)->widget(), detailed ? Qt::AlignTop : Qt::AlignVCenter);
}

// For example, a width of 309 less spacing 9 leaves room for 300. A title of 200 beside a status
// of 150 gets 150; beside a status of 250 it gets 118, not 50. A title of 80 gets 80 in both
// cases. If the room is only 100, the title of 200 gets 100.
void TaskRow::fitCompactTitle() {
    // Before the first layoutTexts() there is no layout to take the spacing from, so an unset mode
    // is treated like the detailed one.
    if (m_detailed.value_or(true))
        return;
    // The title keeps at least kCompactTitleWidth (all of it when shorter) and takes whatever more the status
    // leaves of the row; only when both do not fit is either cut.
    const int room = std::max(m_texts->width() - m_texts->layout()->spacing(), 0);
    const int title = m_titleText->sizeHint().width();
    const int least = std::min(title, kCompactTitleWidth);
    const int width =
        std::min(std::max(least, std::min(title, room - m_statusText->sizeHint().width())), room);
    if (m_titleText->minimumWidth() != width || m_titleText->maximumWidth() != width)
        m_titleText->setFixedWidth(width);
}

bool TaskRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_texts && event->type() == QEvent::Resize)
        fitCompactTitle();
    return QWidget::eventFilter(watched, event);
}

void TaskRow::render() {
    const CodexObserver& codex = m_context.codex();
    const bool detailed = m_context.detailedTasks();
    // Comes first because it creates the layout that fitCompactTitle() reads further down.
    layoutTexts(detailed);
    m_title = TaskRows::title(m_task, linksOf(m_context));
    // m_status keeps the full text with its line feeds for the tooltip, the accessible name and
    // the refresh comparison; only the visible label gets the compact form.
    m_status = TaskRows::status(codex.listText(m_task));
    m_hasDraft = TaskRows::hasTextDraft(draftsOf(m_context), m_task.id);
    m_pendingReminder = codex.completions().completionReminder(m_task);

    const MarluneTypography type{m_context.largeFont()};
    m_titleText->setFont(type.font(14, 15, QFont::Medium));
    m_titleText->setText(m_title);
    m_statusText->setFont(type.font(14, 15));
    m_statusText->setText(detailed ? m_status : TaskRows::compactStatus(m_status));
    setSecondary(m_statusText);
    // New texts or fonts change the size hints without resizing the text area, so the event filter
    // would not notice them.
    fitCompactTitle();
    m_icon->setStatus(TaskStatus::shown(m_task, codex), TaskRows::unread(m_task, codex));
    m_pencil->setVisible(m_hasDraft);
    m_open->setMinimumHeight(40);

    const QString draftNote = tx("有未发送的草稿").displayString();
    m_open->setAccessibleName(tx("查看回答：{0}，{1}", m_title, m_status).displayString());
    m_open->setAccessibleValue(m_hasDraft ? draftNote : QString());
    m_open->setToolTip(m_title + QLatin1Char('\n') + m_status +
                       (m_hasDraft ? tx("\n有未发送的草稿").displayString() : QString()));
    m_reminder->setVisible(m_pendingReminder.has_value());
    m_reminder->setToolTip(tx("清除此条完成提醒，保留会话").displayString());
    m_reminder->setAccessibleName(tx("清除完成提醒：{0}", m_title).displayString());
}
