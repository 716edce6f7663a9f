/*
 * Hosts the open island's content: a topic rail above a fixed-size body whose vertical stack holds
 * notices, one page picked from the panel state, error lines and, with a music controller, a music
 * row. A change in the context leads to render, which rebuilds the task or composer page if its id
 * changed, sets visibility and texts, and ends in measure. Measure sizes the body, writes its
 * height into the panel state and emits measured while the widget's size differs from its hint.
 * Page callbacks act on the panel or the context, whose changes come back through render, so the
 * pages hold no navigation state here.
 */
#include "island/ExpandedContent.h"

#include "codex/CodexObserver.h"
#include "island/IslandPages.h"
#include "island/IslandViewContext.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "island/MusicRow.h"
#include "island/QuickSettingsView.h"
#include "island/QuotaDetailView.h"
#include "island/SessionBrowserView.h"
#include "island/TopicRail.h"
#include "newchat/ChatBrowserState.h"
#include "platform/Defaults.h"
#include "ui/MarluneTypography.h"
#include "ui/ReadingOrder.h"
#include "ui/Surfaces.h"
#include "ui/SymbolButton.h"
#include "ui/Symbols.h"
#include "ui/TrayVisibilityView.h"
#include "update/MarluneUpdateReminder.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// Word wrap makes the line's height depend on the width it gets, which is why measure asks the
// stack for a height at a given width.
QLabel* secondaryLine(QWidget* parent) {
    QLabel* line = plainLabel({}, parent);
    line->setWordWrap(true);
    return line;
}

} // namespace

// Takes the task's name once, at construction. A later name reaches the row when renderTaskPage
// builds a new one.
TaskTitleRow::TaskTitleRow(IslandViewContext& context, const TaskPageArguments& arguments, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QLatin1StringView(kName));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    AccessibleButton* back = new SymbolButton(QStringLiteral("chevron-left"), {}, this);
    back->setObjectName(QLatin1StringView(kBackName));
    back->setAccessibleName(tx("返回会话列表").displayString());
    back->setToolTip(tx("返回会话列表").displayString());
    row->addWidget(back);
    auto* title = new ClampedText(1, this);
    title->setObjectName(QLatin1StringView(kTitleName));
    title->setFont(MarluneTypography{context.largeFont()}.font(15, 16, QFont::DemiBold));
    title->setText(arguments.task.name);
    row->addWidget(title, 1);
    AccessibleButton* close = new SymbolButton(QStringLiteral("xmark"), {}, this);
    close->setObjectName(QLatin1StringView(kCloseName));
    close->setAccessibleName(tx("收起").displayString());
    row->addWidget(close);
    // The connections keep their own copies of the two callbacks, so the arguments may go out of
    // scope after construction. Both must hold a callable, as a click runs them unchecked.
    connect(back, &QAbstractButton::clicked, this, arguments.back);
    connect(close, &QAbstractButton::clicked, this, arguments.close);
}

// Needs just a project id, since its two actions are built here from the panel state instead of
// being passed in.
ComposerTitleRow::ComposerTitleRow(IslandViewContext& context, const QString& projectID, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("composer-title-row"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    AccessibleButton* back = new SymbolButton(QStringLiteral("chevron-left"), {}, this);
    back->setAccessibleName(tx("返回会话列表").displayString());
    row->addWidget(back);
    QLabel* title = plainLabel({}, this);
    // Without a chat state the title stays empty, while back and collapse still work.
    title->setText(context.chats() ? context.chats()->name(projectID) : QString());
    title->setFont(MarluneTypography{context.largeFont()}.font(15, 16, QFont::DemiBold));
    row->addWidget(title, 1);
    AccessibleButton* close = new SymbolButton(QStringLiteral("xmark"), {}, this);
    close->setAccessibleName(tx("收起").displayString());
    row->addWidget(close);
    MarlunePanelState& panel = context.panel();
    // The project id is captured by value because the constructor's reference may end before the
    // click. The panel is captured by reference and must outlive the row.
    connect(back, &QAbstractButton::clicked, this, [&panel, projectID] { panel.browseProject(projectID); });
    connect(close, &QAbstractButton::clicked, this, [&panel] { panel.setExpanded(false); });
}

// Builds the parts that last as long as this widget. The task and composer pages come later, from
// render, because they depend on the panel state.
ExpandedContent::ExpandedContent(IslandViewContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("expanded-content"));
    ReadingOrder::setPane(this); // F6 moves between the rail and the page
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    // The layout must not impose a minimum size here: the host places this widget by its size
    // hint, which follows the body's measured height.
    m_outer->setSizeConstraint(QLayout::SetNoConstraint);
    // The rail starts inactive. The render at the end of the constructor decides whether it is
    // stacked here and the panel is open.
    m_rail = new TopicRail(context, true, this, TopicRail::Start::Inactive);
    m_outer->addWidget(m_rail, 0, Qt::AlignHCenter);

    m_body = new QWidget(this);
    m_body->setObjectName(QLatin1StringView(kBodyName));
    // The surface is not in the stack, so measure sets its geometry by hand. Being created before
    // its siblings, it lies beneath them.
    m_surface = new PassiveGlassSurface(20, m_body);
    m_stack = new QVBoxLayout(m_body);
    m_stack->setContentsMargins(16, 16, 16, 16);
    m_stack->setSpacing(16);
    // Pages that do not expand stay at the top when measure makes the body taller than the stack
    // needs.
    m_stack->setAlignment(Qt::AlignTop);
    // The tray monitor, the updater and the music controller are optional. Without one its widget
    // is not built and the member stays null, so render checks the tray and reminder pointers
    // before use.
    if (TrayMonitor* monitor = context.services().tray.get()) {
        m_tray = new TrayVisibilityView(true, monitor, m_body);
        m_tray->setObjectName(QLatin1StringView(kTrayWarningName));
        m_stack->addWidget(m_tray);
    }
    if (MarluneUpdater* updater = context.services().updater.get()) {
        m_updateReminder = new MarluneUpdateReminder(*updater, m_body);
        m_stack->addWidget(m_updateReminder);
    }
    m_settingsError = secondaryLine(m_body);
    m_settingsError->setObjectName(QLatin1StringView(kSettingsErrorName));
    m_stack->addWidget(m_settingsError);
    m_quick = new QuickSettingsView(context, m_body);
    m_stack->addWidget(m_quick);
    m_quotaPage = new QWidget(m_body);
    m_quotaPage->setObjectName(QLatin1StringView(kQuotaPageName));
    auto* quota = new QVBoxLayout(m_quotaPage);
    quota->setContentsMargins(0, 0, 0, 0);
    quota->setSpacing(13);
    m_quotaTitle = new QuotaTitleRow(context, m_quotaPage);
    m_quota = new QuotaDetailView(context, m_quotaPage);
    quota->addWidget(m_quotaTitle);
    quota->addWidget(m_quota);
    m_stack->addWidget(m_quotaPage);
    m_browser = new SessionBrowserView(context, m_body);
    m_stack->addWidget(m_browser);
    // The idle row also marks a place: renderTaskPage and renderComposer insert their pages just
    // before it, which keeps those pages above the error lines. It has to stay in the stack even
    // while hidden.
    m_idle = buildIdleRow();
    m_stack->addWidget(m_idle);
    m_topicError = secondaryLine(m_body);
    m_topicError->setObjectName(QLatin1StringView(kTopicErrorName));
    m_stack->addWidget(m_topicError);
    m_error = secondaryLine(m_body);
    m_error->setObjectName(QLatin1StringView(kCodexErrorName));
    m_stack->addWidget(m_error);
    if (MusicController* music = context.services().music.get()) {
        m_music = new MusicRow(context, *music, m_body);
        m_stack->addWidget(m_music);
    }
    m_margins = new IslandDragMargins(16, 16, 16, m_body);
    // Lets eventFilter see the layout requests of the body, which arrive when a page changes its
    // size without a render.
    m_body->installEventFilter(this);
    m_outer->addWidget(m_body, 0, Qt::AlignHCenter);
    m_outer->addStretch(1);

    connect(&context, &IslandViewContext::changed, this, &ExpandedContent::render);
    // A refresh that starts or ends changes just the idle text, so it skips the full render.
    // Should the label then need another size, the layout request leads to measure.
    connect(&context, &IslandViewContext::refreshingChanged, this, &ExpandedContent::renderIdleText);
    connect(&context.defaults(), &Defaults::saveFailingChanged, this, &ExpandedContent::render);
    // Comes last because render uses the widgets created above without null checks, apart from the
    // optional ones and the factory pages.
    render();
}

QWidget* ExpandedContent::buildIdleRow() {
    auto* row = new QWidget(m_body);
    row->setObjectName(QLatin1StringView(kIdleRowName));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    m_idleText = plainLabel({}, row);
    m_idleText->setObjectName(QLatin1StringView(kIdleTextName));
    line->addWidget(m_idleText, 1);
    AccessibleButton* close = new SymbolButton(QStringLiteral("xmark"), {}, row);
    close->setObjectName(QLatin1StringView(kIdleCloseName));
    close->setAccessibleName(tx("收起").displayString());
    connect(close, &QAbstractButton::clicked, this, [this] { m_context.panel().setExpanded(false); });
    line->addWidget(close);
    return row;
}

// May be called while a task page is on show: that page is replaced at once by one from the new
// factory.
void ExpandedContent::setTaskPageFactory(TaskPageFactory factory, TaskPageUpdate update) {
    m_taskPageFactory = std::move(factory);
    // The update is written for pages the factory builds. With an empty factory the page is a
    // TaskTitleRow, so the update is dropped too.
    m_taskPageUpdate = m_taskPageFactory ? std::move(update) : TaskPageUpdate();
    // Forgetting the id makes renderTaskPage see a different task, so it rebuilds instead of
    // keeping the page of the former factory.
    m_taskID.clear();
    render();
}

// Collects what the task page needs from the panel state at this moment. Without a reply task the
// task stays default-constructed; the callbacks work either way.
TaskPageArguments ExpandedContent::taskPageArguments() const {
    MarlunePanelState& panel = m_context.panel();
    TaskPageArguments arguments;
    if (panel.replyTask())
        arguments.task = *panel.replyTask();
    // The callbacks capture the context and the panel, not this widget, so they do not depend on
    // its lifetime. They do need the context and the panel to outlive the page.
    IslandViewContext* context = &m_context;
    arguments.back = [context] { context->showTaskBrowser(); };
    arguments.close = [&panel] { panel.setExpanded(false); };
    arguments.wideDetail = panel.wideDetail();
    arguments.toggleWidth = [&panel] { panel.setWideDetail(!panel.wideDetail()); };
    bool recent = false;
    for (const CodexTask& task : m_context.codex().followedTopics().recentTasks())
        recent = recent || task.id == arguments.task.id;
    // The header shows when the stacked recent topics cannot stand for the task. With recent tasks
    // a and b, task c gets a header, while task a gets one just in the project rail.
    arguments.showsTopicHeader = panel.projectRail() || !recent;
    arguments.readingLimit = IslandPages::readingLimit(panel);
    arguments.reader = panel.replyReader();
    return arguments;
}

void ExpandedContent::setComposerPageFactory(ComposerPageFactory factory) {
    m_composerPageFactory = std::move(factory);
    // Resetting the project works like clearing the task id: a composer on show no longer matches
    // and is rebuilt with the new factory.
    m_composerProject.reset();
    render();
}

ComposerPageArguments ExpandedContent::composerPageArguments(const QString& projectID) const {
    MarlunePanelState& panel = m_context.panel();
    ComposerPageArguments arguments;
    arguments.projectID = projectID;
    arguments.back = [&panel, projectID] { panel.browseProject(projectID); };
    arguments.close = [&panel] { panel.setExpanded(false); };
    // Completion may arrive after the context is gone, so it goes through a QPointer and then does
    // nothing. The other two callbacks hold a plain reference to the panel.
    arguments.completed = [context = QPointer<IslandViewContext>(&m_context)](const CodexTask& task) {
        if (context)
            context->composerCompleted(task);
    };
    return arguments;
}

// The result can be null for the task and composer pages, which exist just while render has built
// them; with the panel collapsed, the task page is not kept. Callers have to check it.
QWidget* ExpandedContent::currentPage() const {
    switch (IslandPages::page(m_context.panel())) {
    case IslandPages::Page::QuickSettings:
        return m_quick;
    case IslandPages::Page::Task:
        return m_task;
    case IslandPages::Page::Quota:
        return m_quotaPage;
    case IslandPages::Page::Idle:
        return m_idle;
    case IslandPages::Page::Composer:
        return m_composer;
    case IslandPages::Page::Browser:
        return m_browser;
    }
    return nullptr;
}

// Keeps m_task in step with the reply task. An empty id stands for no task page. It must run
// before render sets visibility and measures, since it adds and removes stack items.
void ExpandedContent::renderTaskPage() {
    const MarlunePanelState& panel = m_context.panel();
    const bool shown = IslandPages::page(panel) == IslandPages::Page::Task;
    // Relies on the panel state having a reply task whenever the page is Task, because it is
    // dereferenced unchecked.
    const QString id = shown ? panel.replyTask()->id : QString();
    // Checking m_task as well as the id covers a page destroyed elsewhere: the QPointer is then
    // null, and the same id builds a new page.
    if (id == m_taskID && (m_task || id.isEmpty())) {
        // The same task keeps its page: what changed reaches it.
        if (m_task && m_taskPageUpdate)
            m_taskPageUpdate(m_task, taskPageArguments());
        return;
    }
    // Another task builds a fresh page; the same one keeps its own state.
    if (m_task) {
        // Taken out of the stack at once so that it no longer counts in the height, but deleted
        // later: the render may come from a click on one of the page's own buttons, whose signal
        // is still running.
        m_stack->removeWidget(m_task);
        m_task->hide();
        m_task->deleteLater();
    }
    // A collapsed island builds no page for a task it does not show: the recent threads pick the task anew
    // with every read. The page is built as the panel opens.
    m_taskID = panel.expanded() ? id : QString();
    // While collapsed with task a, the stored id stays empty, so each render gets this far and
    // stops. On opening, a differs from the empty id and the page is built.
    if (m_taskID.isEmpty())
        return;
    const TaskPageArguments arguments = taskPageArguments();
    m_task = m_taskPageFactory ? m_taskPageFactory(arguments) : new TaskTitleRow(m_context, arguments);
    // The body takes ownership here, whatever parent the factory gave the page.
    m_task->setParent(m_body);
    m_stack->insertWidget(m_stack->indexOf(m_idle), m_task);
}

// Follows the same steps as renderTaskPage, with two differences: an unchanged composer gets no
// update, and a collapsed panel still builds or keeps it, so what it holds is not lost by
// collapsing.
void ExpandedContent::renderComposer() {
    const MarlunePanelState& panel = m_context.panel();
    const bool shown = IslandPages::page(panel) == IslandPages::Page::Composer;
    // No value means no composer, so the project id needs no reserved string for that, unlike the
    // empty task id.
    const std::optional<QString> project = shown ? std::optional<QString>(panel.projectID()) : std::nullopt;
    if (project == m_composerProject && (m_composer || !project))
        return;
    // Another project builds a fresh composer.
    if (m_composer) {
        m_stack->removeWidget(m_composer);
        m_composer->hide();
        m_composer->deleteLater();
    }
    m_composerProject = project;
    if (!project)
        return;
    m_composer = m_composerPageFactory ? m_composerPageFactory(composerPageArguments(*project))
                                       : new ComposerTitleRow(m_context, *project);
    m_composer->setParent(m_body);
    m_stack->insertWidget(m_stack->indexOf(m_idle), m_composer);
}

void ExpandedContent::renderIdleText() {
    m_idleText->setText(m_context.codex().refreshing() ? tx("正在连接 Codex").displayString()
                                                       : tx("暂无跟进的话题").displayString());
}

// The order matters: pages are built first, then shown or hidden, then given texts and fonts, and
// measured last, because each earlier step can change the height. It can be called at any time, as
// unchanged pages are kept.
void ExpandedContent::render() {
    const MarlunePanelState& panel = m_context.panel();
    const IslandPages::Page page = IslandPages::page(panel);
    // Being the rail's layout is not enough; the rail also stays inactive while the panel is
    // collapsed.
    m_rail->setActive(IslandPages::showsStackedRail(panel) && panel.expanded());
    if (m_tray)
        m_tray->setVisible(IslandPages::showsNotices(panel));
    if (m_updateReminder)
        m_updateReminder->setSuppressed(!IslandPages::showsNotices(panel));
    renderTaskPage();
    renderComposer();
    m_quick->setVisible(page == IslandPages::Page::QuickSettings);
    m_browser->setVisible(page == IslandPages::Page::Browser);
    // Visible and active differ: with the panel collapsed the browser can be the chosen page and
    // still be inactive.
    m_browser->setActive(page == IslandPages::Page::Browser && panel.expanded());
    m_quotaPage->setVisible(page == IslandPages::Page::Quota);
    m_idle->setVisible(page == IslandPages::Page::Idle);
    if (m_task)
        m_task->setVisible(page == IslandPages::Page::Task);

    const MarluneTypography type{m_context.largeFont()};
    if (m_tray)
        m_tray->setTypography(type);
    renderIdleText();
    m_idleText->setFont(type.font(14, 15));
    setSecondary(m_idleText);
    const CodexObserver& codex = m_context.codex();
    const std::optional<LocalizedText>& topicError = codex.followedTopics().error();
    // An error needs both a value and a page that allows it. A hidden line takes no room in the
    // stack.
    m_topicError->setVisible(topicError.has_value() && IslandPages::showsTopicError(panel));
    m_topicError->setText(topicError ? topicError->displayString() : QString());
    m_error->setVisible(codex.error().has_value() && IslandPages::showsError(panel));
    m_error->setText(codex.errorText());
    m_settingsError->setVisible(m_context.defaults().saveFailing() && IslandPages::showsNotices(panel));
    m_settingsError->setText(
        tx("设置未能写入磁盘，最近的更改在退出后会丢失；之前保存的设置不受影响。请检查磁盘空间与权限。")
            .displayString());
    for (QLabel* line : {m_settingsError, m_topicError, m_error}) {
        line->setFont(type.font(11, 12));
        setSecondary(line);
    }
    // Set before measure because sizeHint reads both the spacing and the top margin.
    m_outer->setSpacing(panel.topicOffset() > 0 ? 12 : 0);
    m_outer->setContentsMargins(0, panel.floating() ? 0 : 12, 0, 0);
    measure();
}

// Adds up what stands above the body and the body itself. With a top margin of 12, a rail 48 high,
// spacing 12 and a body of 300, the height is 372; with the rail hidden it is 312. The body's
// height is current because measure gave it a fixed size.
QSize ExpandedContent::sizeHint() const {
    const MarlunePanelState& panel = m_context.panel();
    const int railHeight = m_rail->isVisibleTo(this) ? m_rail->height() + m_outer->spacing() : 0;
    return {int(panel.bodyWidth()), m_outer->contentsMargins().top() + railHeight + m_body->height()};
}

void ExpandedContent::measure() {
    // Resizing the body and writing the panel state can lead back here through layout requests or
    // a render, so a nested call returns at once.
    if (m_measuring)
        return;
    m_measuring = true;
    MarlunePanelState& panel = m_context.panel();
    const int width = int(panel.bodyWidth());
    int height = m_stack->hasHeightForWidth() ? m_stack->heightForWidth(width) : m_stack->sizeHint().height();
    // A selected detail sets a lower bound, rounded up so that no fraction is cut: a stack of 300
    // with a minimum of 359.5 gives 360, while a stack of 400 stays 400.
    if (panel.detailSelected())
        height = std::max(height, int(std::ceil(panel.detailMinimumHeight())));
    m_body->setFixedSize(width, height);
    m_surface->setGeometry(0, 0, width, height);
    m_margins->setGeometry(0, 0, width, height);
    // Pages are created after the drag margins and would lie over them, so the margins are raised
    // again after each measurement.
    m_margins->raise();
    // Written only when it differs: the controller places the windows from it.
    if (panel.contentHeight() != height)
        panel.setContentHeight(height);
    updateGeometry();
    // Cleared before the signal, so a host that answers by rendering again gets a full
    // measurement. The signal repeats on later measurements until the host has given the widget
    // its hinted size.
    m_measuring = false;
    if (size() != sizeHint())
        emit measured();
}

// Just observes: the base call does not consume the event, so the body still lays itself out.
bool ExpandedContent::eventFilter(QObject* watched, QEvent* event) {
    // A page changed its size: the body's layout asks to be laid out again.
    if (watched == m_body && event->type() == QEvent::LayoutRequest)
        measure();
    return QWidget::eventFilter(watched, event);
}
