/*
 * Shows one project's sessions out of the chat store and asks that store for their pages. Typing,
 * loading more and retrying go to ChatBrowserState, and render(), run on the context's changed
 * signal, brings the widgets into line with it. render() also compares a key made of project and
 * query with the last one; while the view is active, a new key starts the debounce timer, whose
 * timeout reads the first page. m_read holds the cancel token of that timed read, which a new
 * wait, deactivation or destruction cancels. The store may be null, so each use checks it first.
 */
#include "island/SessionBrowserView.h"

#include "codex/CodexObserver.h"
#include "island/IslandRows.h"
#include "island/IslandViewContext.h"
#include "island/MarlunePanelState.h"
#include "island/TaskRow.h"
#include "island/TaskRows.h"
#include "newchat/ChatBrowserState.h"
#include "ui/MarluneTypography.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

SessionBrowserView::SessionBrowserView(IslandViewContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("session-browser"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(titleRow());

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("session-search"));
    m_search->setClearButtonEnabled(false);
    // textEdited fires for the user's edits but not for setText(), so the text render() writes
    // into the field does not come back here as a new query.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (ChatBrowserState* chats = m_context.chats())
            chats->setQuery(m_context.panel().projectID(), text);
    });
    stack->addWidget(m_search);

    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("session-list"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->viewport()->setAutoFillBackground(false);
    m_rowsHolder = new QWidget;
    m_rowsHolder->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(m_rowsHolder);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    rows->addStretch(1);
    m_rows.emplace(rows);
    m_list->setWidget(m_rowsHolder);
    stack->addWidget(m_list);

    m_empty = plainLabel({}, this);
    m_empty->setContentsMargins(0, 10, 0, 10);
    stack->addWidget(m_empty);
    m_unconfirmed = plainLabel({}, this);
    m_unconfirmed->setObjectName(QStringLiteral("session-unconfirmed-note"));
    m_unconfirmed->setWordWrap(true);
    stack->addWidget(m_unconfirmed);
    m_progress = new BusyIndicator(16, tx("正在读取").displayString(), this);
    stack->addWidget(m_progress, 0, Qt::AlignHCenter);
    m_more = new AccessibleButton({false, 32}, this);
    m_more->setObjectName(QStringLiteral("session-load-more"));
    m_moreTitle = plainLabel();
    m_moreTitle->setAlignment(Qt::AlignCenter);
    m_more->setContent(m_moreTitle);
    // The true asks for a further page, where the first-page reads pass false. No token is handed
    // over, so cancelRead() does not reach a read started here.
    connect(m_more, &QAbstractButton::clicked, this, [this] {
        if (ChatBrowserState* chats = m_context.chats())
            chats->browse(m_context.panel().projectID(), true);
    });
    stack->addWidget(m_more);

    m_errorRow = new QWidget(this);
    auto* error = new QHBoxLayout(m_errorRow);
    error->setContentsMargins(0, 0, 0, 0);
    m_error = plainLabel({}, m_errorRow);
    m_error->setWordWrap(true);
    error->addWidget(m_error, 1);
    m_retry = new QPushButton(m_errorRow);
    m_retry->setObjectName(QStringLiteral("session-retry"));
    // A retry asks for the first page at once, without the debounce wait, and like loading more it
    // passes no cancel token.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (ChatBrowserState* chats = m_context.chats())
            chats->browse(m_context.panel().projectID(), false);
    });
    error->addWidget(m_retry);
    stack->addWidget(m_errorRow);

    m_debounce.setSingleShot(true);
    m_debounce.setInterval(SessionBrowser::kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &SessionBrowserView::readFirstPage);
    connect(&context, &IslandViewContext::changed, this, &SessionBrowserView::render);
    // The view is still inactive here, so this first render fills the widgets and records the read
    // key but starts no read.
    render();
}

SessionBrowserView::~SessionBrowserView() {
    cancelRead();
}

// Creates m_title, m_newTitle, m_new and m_collapse, which render() uses without a null check, so
// the constructor has to call this before its first render().
QWidget* SessionBrowserView::titleRow() {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // One line, cut with "…" when long: "新建" stays beside it and the collapse button in its corner.
    m_title = new ElidedLabel(row);
    m_title->setObjectName(QStringLiteral("session-project"));
    line->addWidget(m_title);
    m_new = new AccessibleButton({true, 32}, row);
    m_new->setObjectName(QStringLiteral("session-new"));
    auto* label = new QWidget;
    auto* content = new QHBoxLayout(label);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(4);
    auto* plus = new SymbolView(QStringLiteral("plus"), 11, label);
    plus->setPrimary(true);
    content->addWidget(plus);
    m_newTitle = plainLabel({}, label);
    content->addWidget(m_newTitle);
    m_new->setContent(label);
    connect(m_new, &QAbstractButton::clicked, this, [this] {
        // The lock is asked again at the click, because the button's enabled state is only as
        // recent as the last render().
        if (!m_context.topicSwitchLocked())
            m_context.panel().beginChat();
    });
    line->addWidget(m_new);
    line->addStretch(1);
    m_collapse = new AccessibleButton({false, 32}, row);
    m_collapse->setObjectName(QStringLiteral("session-collapse"));
    auto* cross = new SymbolView(QStringLiteral("xmark"), 13);
    cross->setPrimary(true);
    cross->setFixedSize(28, 28);
    m_collapse->setContent(cross);
    connect(m_collapse, &QAbstractButton::clicked, this, [this] { m_context.panel().setExpanded(false); });
    line->addWidget(m_collapse);
    return row;
}

void SessionBrowserView::setActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    if (active) {
        // Forgetting the key makes the browser read again on each activation, even for the project
        // and query it showed before. render() may then schedule a read itself; the call after it
        // restarts the same timer, so one read follows, not two.
        m_readKey.clear();
        render();
        scheduleRead();
    } else {
        // Both steps are needed: the timer covers a read that has not started, the token one that
        // is already running.
        m_debounce.stop();
        cancelRead();
    }
}

// Cancels the running read too, since its project or query may be out of date. With a wait of 200
// ms, edits at 0, 100 and 150 ms lead to a single read at 350 ms.
void SessionBrowserView::scheduleRead() {
    // The wait starts again: only a pause in typing reads.
    cancelRead();
    m_debounce.start();
}

// Can be called at any time: without a token it does nothing, and the reset keeps the same token
// from being cancelled twice.
void SessionBrowserView::cancelRead() {
    if (m_read)
        m_read->cancel();
    m_read.reset();
}

// Project and store are looked up when the timer fires, not when it was started, so the read is
// for the project the panel shows by then.
void SessionBrowserView::readFirstPage() {
    ChatBrowserState* chats = m_context.chats();
    if (!chats || !m_active)
        return;
    // Each read gets its own token, kept in m_read before browse() is called, so that a later
    // cancelRead() ends this read and no other.
    m_read = CodexCancelToken::create();
    chats->browse(m_context.panel().projectID(), false, m_read);
}

void SessionBrowserView::render() {
    ChatBrowserState* chats = m_context.chats();
    const QString projectID = m_context.panel().projectID();
    // The store keeps a query for each project, so switching projects brings back the text last
    // searched there, or an empty field if there is none.
    const QString query = chats ? chats->queries().value(projectID) : QString();
    const MarluneTypography type{m_context.largeFont()};
    const QFont small = type.font(11, 12);

    m_title->setFont(type.font(15, 16, QFont::DemiBold));
    m_title->setFullText(chats ? chats->name(projectID) : QString());
    m_title->setToolTip(m_title->fullText());
    m_newTitle->setText(tx("新建").displayString());
    m_newTitle->setFont(small);
    m_new->setAccessibleName(tx("新建").displayString());
    m_new->setEnabled(!m_context.topicSwitchLocked());
    m_collapse->setAccessibleName(tx("收起").displayString());
    m_search->setPlaceholderText(tx("搜索项目内会话").displayString());
    m_search->setAccessibleName(tx("搜索项目内会话").displayString());
    // Written only when it differs, because setText() moves the cursor to the end; without the
    // test, a render while the user edits mid-word would make the cursor jump.
    if (m_search->text() != query)
        m_search->setText(query);

    renderRows(projectID, query);
    const bool browsing = chats && chats->browsing().contains(projectID);
    m_progress->setVisible(browsing);
    // A cursor stored for the project means a further page can be asked for. The button gives way
    // to the spinner during a read, so a second click cannot ask for the same page.
    m_more->setVisible(!browsing && chats && chats->cursors().contains(projectID));
    m_moreTitle->setText(tx("加载更多").displayString());
    m_more->setAccessibleName(tx("加载更多").displayString());
    const QString error = chats ? chats->browseErrorText(projectID) : QString();
    m_errorRow->setVisible(!error.isEmpty());
    m_error->setText(error);
    m_error->setFont(small);
    setSecondary(m_error);
    m_retry->setText(tx("重试").displayString());

    // changed also fires for reasons that have nothing to do with the query, such as the arrival
    // of a page. Comparing keys keeps those renders from starting another read, which would
    // otherwise go round in a loop. The key is recorded while inactive as well, which is why
    // setActive() clears it.
    const QString key = SessionBrowser::readKey(projectID, query);
    if (key != m_readKey) {
        m_readKey = key;
        if (m_active)
            scheduleRead();
    }
}

void SessionBrowserView::renderRows(const QString& projectID, const QString& query) {
    ChatBrowserState* chats = m_context.chats();
    const QList<CodexTask> shown =
        SessionBrowser::rows(chats ? chats->projectTasks().value(projectID) : QList<CodexTask>(),
                             m_context.codex().tasks(), query);
    // Rows are matched by task id: the callback gets the existing row to update, or null when one
    // has to be made. Keeping the widgets avoids rebuilding every row on each change.
    m_rows->render(
        shown, [](const CodexTask& task) { return task.id; },
        [this](const CodexTask& task, TaskRow* row) {
            if (row)
                row->setTask(task);
            else
                row = new TaskRow(m_context, task, m_rowsHolder);
            return row;
        });
    // At most 330 high; shorter lists take what their rows need.
    m_rowsHolder->layout()->activate();
    // The size hint is read after the layout was activated, so that it counts rows just added or
    // removed. Rows needing 200 give a list 200 high; rows needing 900 give 330 and a scroll bar.
    const int needed = m_rowsHolder->sizeHint().height();
    m_list->setFixedHeight(std::min(needed, SessionBrowser::kListMaximumHeight));
    m_list->setVisible(!shown.isEmpty());
    m_empty->setVisible(shown.isEmpty());
    m_empty->setText(query.isEmpty() ? tx("暂无会话").displayString() : tx("没有匹配的会话").displayString());
    m_empty->setFont(MarluneTypography{m_context.largeFont()}.font(14, 15));
    setSecondary(m_empty);
    // Rows Codex could not confirm read "上次… · 状态待确认": the note says why, and how to bring the states.
    const LocalizedText note = TaskRows::unconfirmedNote(shown, m_context.codex());
    // An empty key is how unconfirmedNote() says that there is nothing to explain.
    m_unconfirmed->setVisible(!note.key.isEmpty());
    m_unconfirmed->setText(note.key.isEmpty() ? QString() : note.displayString());
    m_unconfirmed->setFont(MarluneTypography{m_context.largeFont()}.font(11, 12));
    setSecondary(m_unconfirmed);
}
