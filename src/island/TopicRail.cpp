#include "island/TopicRail.h"

#include "codex/CodexObserver.h"
#include "island/FollowedTopicRow.h"
#include "island/IslandRows.h"
#include "island/IslandViewContext.h"
#include "island/MarlunePanelState.h"
#include "island/TaskRows.h"
#include "newchat/ChatBrowserState.h"
#include "reply/ReplyDrafts.h"
#include "ui/MarluneTypography.h"
#include "ui/ReadingOrder.h"
#include "ui/RoundedTint.h"
#include "ui/Surfaces.h"
#include "ui/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

ProjectButton::ProjectButton(const QString& id, QWidget* parent)
    : AccessibleButton({false, 32}, parent), m_id(id) {
    setObjectName(QStringLiteral("project-entry"));
    auto* label = new QWidget;
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(8);
    m_folder = new SymbolView(QStringLiteral("folder"), 13, label);
    row->addWidget(m_folder);
    m_name = new ClampedText(2, label);
    row->addWidget(m_name, 1);
    setContent(label);
    setMinimumHeight(40);
    setCheckable(true);
}

void ProjectButton::setName(const QString& name) {
    m_name->setText(name);
    setAccessibleName(name);
}

QString ProjectButton::name() const {
    return m_name->text();
}

int ProjectButton::heightForWidth(int width) const {
    // The label's 8 of padding around, the symbol and 8 between it and the name.
    const int nameWidth = width - 8 - m_folder->sizeHint().width() - 8 - 8;
    return std::max(minimumHeight(), m_name->heightForWidth(nameWidth) + 16);
}

void ProjectButton::checkStateSet() {
    setAccessibleValue(isChecked() ? tx("已选择").displayString() : QString());
    update();
}

void ProjectButton::paintEvent(QPaintEvent* event) {
    if (isChecked()) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        fillRoundedTint(painter, QRectF(rect()), 10, palette().color(QPalette::Highlight), 0.12);
    }
    AccessibleButton::paintEvent(event);
}

RailSegment::RailSegment(const QString& objectName, QWidget* parent) : AccessibleButton({false, 0}, parent) {
    setObjectName(objectName);
    setMinimumSize(0, 0);
    setCheckable(true);
}

void RailSegment::checkStateSet() {
    setAccessibleValue(isChecked() ? tx("已选择").displayString() : tx("未选择").displayString());
    update();
}

void RailSegment::paintEvent(QPaintEvent*) {
    const bool ring = showsFocusRing();
    if (!isChecked() && !ring)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked())
        fillRoundedTint(painter, QRectF(rect()), 6, palette().color(QPalette::WindowText), 0.06);
    // The face is its own: the ring the keyboard's focus shows on every button is drawn here too.
    if (ring)
        paintFocusRing(painter, QRectF(rect()), 6);
}

TopicRail::TopicRail(IslandViewContext& context, bool stacked, QWidget* parent, Start start)
    : QWidget(parent), m_context(context), m_stacked(stacked), m_active(start == Start::Active) {
    setObjectName(stacked ? QStringLiteral("topic-rail-stacked") : QStringLiteral("topic-rail"));
    ReadingOrder::setPane(this); // F6 moves between the rail and the page
    m_surface = new PassiveGlassSurface(16, this);
    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(8, 8, 8, 8);
    m_stack->setSpacing(8);

    m_switch = new QWidget(this);
    m_switch->setObjectName(QLatin1StringView(kSwitchName));
    m_switch->setAccessibleName(tx("会话导航").displayString());
    auto* segments = new QHBoxLayout(m_switch);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(4);
    m_recent = new RailSegment(QLatin1StringView(kRecentName), m_switch);
    m_project = new RailSegment(QLatin1StringView(kProjectsName), m_switch);
    for (RailSegment* segment : {m_recent, m_project}) {
        auto* text = plainLabel();
        text->setAlignment(Qt::AlignCenter);
        text->setContentsMargins(0, 5, 0, 5);
        segment->setContent(text);
        segments->addWidget(segment, 1);
    }
    m_stack->addWidget(m_switch);

    m_empty = plainLabel({}, this);
    m_empty->setObjectName(QLatin1StringView(kEmptyName));
    m_empty->setContentsMargins(8, 8, 8, 8);
    m_stack->addWidget(m_empty);
    m_recentList = new QScrollArea(this);
    m_recentList->setObjectName(QLatin1StringView(kRecentListName));
    m_recentList->setFrameShape(QFrame::NoFrame);
    m_recentList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A list longer than its room shows that it scrolls (Linux has no scroll indicators that come and go).
    m_recentList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_recentList->setWidgetResizable(true);
    m_recentList->viewport()->setAutoFillBackground(false);
    m_recentRows = new QWidget;
    m_recentRows->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(m_recentRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(int(RailFigures::kRowSpacing));
    rows->addStretch(1);
    m_rows.emplace(rows);
    m_recentList->setWidget(m_recentRows);
    m_recentRows->installEventFilter(this);
    m_stack->addWidget(m_recentList);
    m_unconfirmed = plainLabel({}, this);
    m_unconfirmed->setObjectName(QLatin1StringView(kUnconfirmedName));
    m_unconfirmed->setWordWrap(true);
    m_unconfirmed->setContentsMargins(8, 0, 8, 0);
    m_stack->addWidget(m_unconfirmed);
    QScrollBar* bar = m_recentList->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, &TopicRail::centreSelectedRow);
    connect(bar, &QScrollBar::valueChanged, this, [this] {
        if (!m_centring)
            m_centrePending = false; // the user scrolled: the list stays where they put it
    });

    m_projectArea = new QWidget(this);
    m_projectArea->setObjectName(QStringLiteral("rail-project-area"));
    buildProjectArea();
    m_stack->addWidget(m_projectArea);
    m_stack->addStretch(0);

    connect(m_recent, &QAbstractButton::clicked, this, [this] { activate(false); });
    connect(m_project, &QAbstractButton::clicked, this, [this] { activate(true); });
    connect(&context, &IslandViewContext::changed, this, &TopicRail::render);
    if (m_active)
        render();
    else
        hide();
}

void TopicRail::setActive(bool active) {
    const bool activated = active && !m_active;
    m_active = active;
    setVisible(active);
    // An active rail follows every change itself: only one that was not following renders now.
    if (activated)
        render();
}

void TopicRail::activate(bool projects) {
    if (m_context.topicSwitchLocked())
        return;
    m_context.commitReplyEditor();
    MarlunePanelState& panel = m_context.panel();
    panel.setProjectRail(projects);
    panel.setCreatingChat(false);
    if (projects) {
        panel.browseProject(panel.projectID());
        return;
    }
    panel.setBrowsingTasks(false);
    m_context.restoreTopic();
}

void TopicRail::render() {
    // A hidden rail keeps no rows up to date: the island's rail at rest would rebuild them for every read.
    if (!m_active)
        return;
    const MarlunePanelState& panel = m_context.panel();
    const bool locked = m_context.topicSwitchLocked();
    const MarluneTypography type{m_context.largeFont()};
    const bool projects = panel.projectRail();
    const QString texts[2] = {tx("最近").displayString(), tx("项目").displayString()};
    RailSegment* segments[2] = {m_recent, m_project};
    for (int i = 0; i < 2; ++i) {
        const bool selected = (i == 1) == projects;
        auto* text = static_cast<QLabel*>(segments[i]->content());
        text->setText(texts[i]);
        text->setFont(type.font(11, 12, selected ? QFont::Medium : QFont::Normal));
        setSecondary(text, !selected);
        segments[i]->setAccessibleName(texts[i]);
        segments[i]->setChecked(selected);
        segments[i]->setEnabled(!locked);
    }
    m_projectArea->setVisible(projects);
    if (projects) {
        m_empty->hide();
        m_recentList->hide();
        m_unconfirmed->hide();
        renderProjects();
    } else {
        renderRecent();
    }
    measure();
}

void TopicRail::renderRecent() {
    const MarlunePanelState& panel = m_context.panel();
    const CodexObserver& codex = m_context.codex();
    const QList<CodexTask> recent = codex.followedTopics().recentTasks();
    m_empty->setVisible(recent.isEmpty());
    m_empty->setText(tx("暂无最近会话").displayString());
    m_empty->setFont(MarluneTypography{m_context.largeFont()}.font(11, 12));
    setSecondary(m_empty);
    m_recentList->setVisible(!recent.isEmpty());
    // Every row would read "状态未知" with no word why: the note says it, and how to bring the states.
    const LocalizedText note = TaskRows::unconfirmedNote(recent, codex);
    m_unconfirmed->setVisible(!note.key.isEmpty());
    m_unconfirmed->setText(note.key.isEmpty() ? QString() : note.displayString());
    m_unconfirmed->setFont(MarluneTypography{m_context.largeFont()}.font(11, 12));
    setSecondary(m_unconfirmed);

    static const QMap<QString, ReplyDraft> noDrafts;
    const QMap<QString, ReplyDraft>& drafts =
        m_context.services().drafts ? m_context.services().drafts->entries() : noDrafts;
    const auto id = [](const CodexTask& task) { return task.id; };
    m_rows->render(recent, id, [&](const CodexTask& task, FollowedTopicRow* row) {
        FollowedTopicRow::Inputs in;
        in.task = task;
        in.selected = panel.replyTask() && panel.replyTask()->id == task.id && !panel.browsingTasks();
        in.hasDraft = TaskRows::hasAnyDraft(drafts, task.id);
        in.state = TaskStatus::shown(task, codex);
        in.unread = TaskRows::unread(task, codex);
        in.select = [this, task] { m_context.openTask(task); };
        in.close = [] {};
        in.showsClose = false;
        if (row)
            row->setInputs(std::move(in));
        else
            row = new FollowedTopicRow(m_context, std::move(in), m_recentRows);
        // A new child of a shown widget stays hidden until a queued show, and the list's height below counts
        // only shown rows.
        row->show();
        row->setEnabled(!m_context.topicSwitchLocked());
        return row;
    });
    m_recentList->setFixedHeight(recent.isEmpty() ? 0 : recentListHeight());
    // Rows added while the rail was hidden reach the list only through a resize of it; a list whose height
    // stays the same would keep the range of its old rows (and squeeze the new ones into it): it is fitted to
    // them here.
    m_recentList->setWidgetResizable(true);
    scrollToSelected();
}

int TopicRail::listWidth() const {
    return (m_stacked ? int(m_context.panel().bodyWidth()) : 205) - 16;
}

int TopicRail::listContentHeight(const QWidget* rows, int width) const {
    // The rows as they will be laid out at that width: their heights follow their names' lines.
    QLayout* layout = rows->layout();
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->sizeHint().height();
}

int TopicRail::recentListHeight() const {
    int width = listWidth();
    const int content = listContentHeight(m_recentRows, width);
    // The note under the list takes its room from the list's.
    int railRoom = int(m_context.panel().railMaximumHeight());
    if (!m_unconfirmed->isHidden())
        railRoom -= m_unconfirmed->heightForWidth(width) + m_stack->spacing();
    const int room = int(RailFigures::recentListHeightFor(content, railRoom));
    if (room >= content)
        return room;
    // A list that scrolls gives its bar's width up from the rows: measured at the full width, names that wrap
    // only beside the bar would make the rows taller than measured and cut the last one.
    width -= m_recentList->verticalScrollBar()->sizeHint().width();
    // A list that scrolls is as high as the whole rows at its end that fit: scrolled to a row's top, or to its
    // end, it starts on a whole row (a row cut in half at the top reads as one missing).
    QLayout* layout = m_recentRows->layout();
    const QList<FollowedTopicRow*>& rows = m_rows->rows();
    int height = 0;
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        const QLayoutItem* item = layout->itemAt(layout->indexOf(*it));
        if (!item)
            continue;
        const int row = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        const int next = height + (height > 0 ? int(RailFigures::kRowSpacing) : 0) + row;
        if (next > room)
            break;
        height = next;
    }
    return height > 0 ? height : room;
}

void TopicRail::scrollToSelected() {
    const std::optional<CodexTask>& open = m_context.panel().replyTask();
    const std::optional<QString> id = open ? std::optional<QString>(open->id) : std::nullopt;
    if (id == m_scrolledTo)
        return;
    m_scrolledTo = id;
    m_centrePending = id.has_value();
    centreSelectedRow();
}

// The list is laid out later than the rows change (and only once its window shows), so the centring is
// tried again whenever the list's scroll range changes, until the user scrolls it or another row opens.
void TopicRail::centreSelectedRow() {
    FollowedTopicRow* row = m_scrolledTo ? m_rows->row(*m_scrolledTo) : nullptr;
    if (!m_centrePending || !row)
        return;
    m_recentRows->layout()->activate();
    QScrollBar* bar = m_recentList->verticalScrollBar();
    const int view = m_recentList->viewport()->height();
    const int centre = std::clamp(row->y() + row->height() / 2 - view / 2, 0, bar->maximum());
    // The list starts on a whole row: the row top nearest the centred place from which the selected row
    // shows whole.
    int value = centre;
    std::optional<int> best;
    for (const FollowedTopicRow* other : m_rows->rows()) {
        const int top = other->y();
        if (top > bar->maximum())
            break;
        const bool whole = top <= row->y() && row->y() + row->height() <= top + view;
        if (whole && (!best || std::abs(top - centre) < std::abs(*best - centre)))
            best = top;
    }
    if (best)
        value = *best;
    m_centring = true;
    bar->setValue(value);
    m_centring = false;
}

QSize TopicRail::sizeHint() const {
    const int w = m_stacked ? int(m_context.panel().bodyWidth()) : 205;
    return {w, m_stack->hasHeightForWidth() ? m_stack->heightForWidth(w) : m_stack->sizeHint().height()};
}

void TopicRail::measure() {
    const QSize size = sizeHint();
    setFixedSize(size);
    m_surface->setGeometry(0, 0, size.width(), size.height());
    if (m_active && m_context.panel().topicHeight() != size.height())
        m_context.panel().setTopicHeight(size.height());
}

bool TopicRail::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest)
        measure();
    return QWidget::event(event);
}

bool TopicRail::eventFilter(QObject* watched, QEvent* event) {
    // A row changed its height by itself (a name just saved by its rename wraps to two lines): the list is
    // fitted to its rows again, or it would keep the old rows' height, cut the last one and start mid-row.
    if (watched == m_recentRows && event->type() == QEvent::LayoutRequest && !m_recentList->isHidden() &&
        !m_rows->rows().isEmpty())
        m_recentList->setFixedHeight(recentListHeight());
    return QWidget::eventFilter(watched, event);
}

void TopicRail::buildProjectArea() {
    auto* stack = new QVBoxLayout(m_projectArea);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    m_projectList = new QScrollArea(m_projectArea);
    m_projectList->setObjectName(QLatin1StringView(kProjectListName));
    m_projectList->setFrameShape(QFrame::NoFrame);
    m_projectList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_projectList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_projectList->setWidgetResizable(true);
    m_projectList->viewport()->setAutoFillBackground(false);
    m_projectRows = new QWidget;
    m_projectRows->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(m_projectRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    rows->addStretch(1);
    m_projects.emplace(rows);
    m_projectList->setWidget(m_projectRows);
    stack->addWidget(m_projectList);
    m_projectProgress = new BusyIndicator(16, tx("正在读取").displayString(), m_projectArea);
    stack->addWidget(m_projectProgress, 0, Qt::AlignHCenter);
    m_projectError = plainLabel({}, m_projectArea);
    m_projectError->setObjectName(QLatin1StringView(kProjectErrorName));
    m_projectError->setWordWrap(true);
    stack->addWidget(m_projectError);
    m_projectRetry = new AccessibleButton({true, 32}, m_projectArea);
    m_projectRetry->setObjectName(QLatin1StringView(kProjectRetryName));
    m_projectRetryTitle = plainLabel();
    m_projectRetry->setContent(m_projectRetryTitle);
    connect(m_projectRetry, &QAbstractButton::clicked, this, [this] {
        if (ChatBrowserState* chats = m_context.chats())
            chats->loadProjects(false);
    });
    stack->addWidget(m_projectRetry, 0, Qt::AlignLeft);
}

ProjectButton* TopicRail::projectButton(const QString& id, const QString& name, ProjectButton* button) {
    if (!button) {
        button = new ProjectButton(id, m_projectRows);
        connect(button, &QAbstractButton::clicked, this, [this, id] {
            if (m_context.topicSwitchLocked())
                return;
            m_context.commitReplyEditor();
            m_context.panel().browseProject(id);
        });
    }
    button->setName(name);
    button->setChecked(id == m_context.panel().projectID());
    button->setEnabled(!m_context.topicSwitchLocked());
    return button;
}

void TopicRail::renderProjects() {
    ChatBrowserState* chats = m_context.chats();
    QList<QPair<QString, QString>> entries;
    if (chats)
        for (const ChatProject& project : chats->projects())
            entries.append({project.id, project.name});
    entries.append({QString(), tx("无项目").displayString()});
    // One entry per id.
    m_projects->render(
        entries, [](const QPair<QString, QString>& entry) { return entry.first; },
        [this](const QPair<QString, QString>& entry, ProjectButton* button) {
            return projectButton(entry.first, entry.second, button);
        });
    const double most = RailFigures::projectListMaximumHeight(m_context.panel().railMaximumHeight());
    // The entries' own heights at the list's width (4 between them).
    const int width = listWidth();
    int content = 0;
    for (ProjectButton* button : m_projects->rows())
        content += button->heightForWidth(width) + (content ? 4 : 0);
    m_projectList->setFixedHeight(int(std::min(double(content), most)));

    const bool loading = chats && chats->loadingProjects();
    m_projectProgress->setVisible(loading);
    const QString error = chats ? chats->projectErrorText() : QString();
    m_projectError->setVisible(!error.isEmpty());
    m_projectError->setText(error);
    m_projectError->setFont(MarluneTypography{m_context.largeFont()}.font(11, 12));
    setSecondary(m_projectError);
    m_projectRetry->setVisible(!error.isEmpty());
    m_projectRetry->setEnabled(!loading);
    m_projectRetryTitle->setText(tx("重新读取项目").displayString());
    m_projectRetry->setAccessibleName(tx("重新读取项目").displayString());
}
