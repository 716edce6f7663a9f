#include "island/MarluneIslandController.h"

#include "codex/CodexObserver.h"
#include "content/ResultPreview.h"
#include "content/ResultPreviewPanel.h"
#include "island/CompletionNoticeView.h"
#include "island/IslandGeometry.h"
#include "island/IslandInput.h"
#include "island/IslandPages.h"
#include "island/IslandPlaceholders.h"
#include "island/IslandServices.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "island/QuotaWatch.h"
#include "newchat/ChatBrowserState.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/GlobalPointerMonitor.h"
#include "platform/WindowFocus.h"
#include "platform/WindowList.h"
#include "platform/WindowShape.h"
#include "platform/WindowTraits.h"
#include "reply/ReplyDrafts.h"
#include "reply/TaskReplyReader.h"
#include "ui/IslandSettings.h"
#include "ui/PassiveNoticePanel.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// A plain view that only holds another one; the windows' content views go into these.
QWidget* canvasOf(QWidget* window) {
    auto* canvas = new QWidget(window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(canvas);
    return canvas;
}

} // namespace

MarluneIslandController::MarluneIslandController(CodexObserver& codex, ChatBrowserState& chats,
                                                 const IslandPlatform& platform, ResultPreview& preview,
                                                 QObject* parent)
    : QObject(parent), m_codex(codex), m_chats(chats), m_platform(platform), m_preview(preview),
      m_state(new MarlunePanelState(platform.defaults, codex, this)),
      m_placement(m_platform, *m_state, preview, m_windows) {
    createWindows();
    // The preview stands beside the panel, and drags begun in it move the island.
    m_preview.setAnchor(m_windows.panel);

    // Every change the observer publishes, once the change is complete.
    for (auto signal : {&CodexObserver::snapshotChanged, &CodexObserver::pendingCompletionsChanged,
                        &CodexObserver::errorChanged, &CodexObserver::remindersChanged})
        connect(&codex, signal, this, &MarluneIslandController::scheduleCompletionNotice);
    for (auto signal : {&MarlunePanelState::expandedChanged, &MarlunePanelState::quotaExpandedChanged,
                        &MarlunePanelState::quickSettingsExpandedChanged})
        connect(m_state, signal, this, &MarluneIslandController::focusReaction);
    focusReaction();
    position();

    connect(&platform.screens, &ScreenModel::screensChanged, this,
            &MarluneIslandController::schedulePosition);
    connect(&platform.defaults, &Defaults::changed, this, &MarluneIslandController::schedulePosition);
    auto changed = [this] {
        ++m_changes;
        wakeTick();
    };
    connect(m_state, &MarlunePanelState::changed, this, changed);
    connect(&platform.screens, &ScreenModel::screensChanged, this, changed);
    connect(&platform.defaults, &Defaults::changed, this, changed);
    connect(&platform.defaults, &Defaults::changed, this, &MarluneIslandController::followFullscreenSetting);
    // What else the tick reads: the windows' frames, a drag and the preview.
    for (QWidget* window :
         {static_cast<QWidget*>(m_windows.panel), static_cast<QWidget*>(m_windows.header),
          static_cast<QWidget*>(m_windows.rail), static_cast<QWidget*>(m_windows.completionPanel)})
        watchFrame(window);
    connect(m_windows.panel, &MarlunePanel::dragBegan, this, &MarluneIslandController::wakeTick);
    watchFrame(m_preview.panel());
    connect(&preview, &ResultPreview::panelChanged, this, [this] { watchFrame(m_preview.panel()); });
    for (auto signal :
         {&ResultPreview::panelChanged, &ResultPreview::artifactsChanged, &ResultPreview::resourceChanged,
          &ResultPreview::expandedChanged, &ResultPreview::artifactHeightChanged})
        connect(&preview, signal, this, &MarluneIslandController::wakeTick);
    m_input = new IslandInput(m_platform, *m_state, m_preview, m_windows, this);
    m_quotaWatch = new QuotaWatch(codex, platform.presence, this);
    m_quotaWatch->setIslandShown(m_windows.shown);

    IslandPlacement::orderFront(m_windows.header);
    greet();
    followFullscreenSetting();
    connect(&m_tick, &QTimer::timeout, this, &MarluneIslandController::updateHitRegion);
    m_tick.start(kTickMs);
}

MarluneIslandController::~MarluneIslandController() {
    delete m_input;
    m_tick.stop();
    if (m_watchingWindows)
        m_platform.windows.setWatched(false);
    delete m_windows.completionPanel;
    delete m_windows.rail;
    delete m_windows.header;
    delete m_windows.panel;
}

void MarluneIslandController::configureWindow(QWidget* window) {
    window->setAttribute(Qt::WA_TranslucentBackground);
    // Without a compositor the transparent parts would be black.
    m_platform.shape.clipToDrawing(window);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setMouseTracking(true);
}

void MarluneIslandController::createWindows() {
    WindowTraits& traits = m_platform.traits;
    const Qt::WindowFlags flags = traits.floatingFlags();

    // The panel takes focus only when it opens (the focus service switches this off and on).
    m_windows.panel = new MarlunePanel(m_platform, *this);
    m_windows.panel->setWindowFlags(flags | Qt::WindowDoesNotAcceptFocus);
    m_windows.panel->setObjectName(QStringLiteral("island-panel"));
    configureWindow(m_windows.panel);
    m_windows.panel->resize(720, 500);
    m_canvas = canvasOf(m_windows.panel);

    m_windows.header = new MarluneHeaderPanel(traits, flags);
    m_windows.header->setObjectName(QStringLiteral("island-header"));
    m_windows.header->dragTarget = m_windows.panel;
    configureWindow(m_windows.header);
    new QVBoxLayout(m_windows.header);
    m_windows.header->layout()->setContentsMargins(0, 0, 0, 0);

    m_windows.rail = new MarluneHeaderPanel(traits, flags);
    m_windows.rail->setObjectName(QStringLiteral("island-rail"));
    m_windows.rail->dragTarget = m_windows.panel;
    configureWindow(m_windows.rail);
    m_railCanvas = canvasOf(m_windows.rail);

    m_windows.completionPanel = new PassiveNoticePanel(traits, flags);
    m_windows.completionPanel->setObjectName(QStringLiteral("completion-notice"));
    configureWindow(m_windows.completionPanel);
    const QPointer<MarluneIslandController> self(this);
    m_completionView = new CompletionNoticeView(
        m_codex, [self] { self ? self->openCompletion() : void(); },
        [self] { self ? self->hideNotice() : void(); }, m_windows.completionPanel);
    (new QVBoxLayout(m_windows.completionPanel))->setContentsMargins(0, 0, 0, 0);
    m_windows.completionPanel->layout()->addWidget(m_completionView);

    setHeaderView(new IslandHeaderPlaceholder(*m_state));
    setContentView(new IslandBodyPlaceholder(*m_state, m_canvas));
    setRailView(new IslandRailPlaceholder(*m_state, m_railCanvas));
}

void MarluneIslandController::setVoice(IslandVoice* voice) {
    if (m_windows.voice)
        disconnect(m_windows.voice, nullptr, this, nullptr);
    m_windows.voice = voice;
    // The floating header takes the voice panel's size as the dictation shows, grows and ends.
    ++m_changes;
    wakeTick();
    if (voice)
        connect(voice, &IslandVoice::changed, this, [this] {
            ++m_changes;
            wakeTick();
            if (m_state->floating() && !m_windows.panel->dragStart())
                resizePanel();
        });
}

void MarluneIslandController::setHeaderView(QWidget* view) {
    delete m_headerView;
    m_headerView = view;
    if (view)
        m_windows.header->layout()->addWidget(view);
}

void MarluneIslandController::setContentView(QWidget* view) {
    const QRect geometry = m_windows.content ? m_windows.content->geometry() : QRect();
    if (m_windows.content != view)
        delete m_windows.content;
    m_windows.content = view;
    if (!view)
        return;
    view->setParent(m_canvas);
    view->setGeometry(geometry);
    view->show();
    watchFrame(view);
}

void MarluneIslandController::setRailView(QWidget* view) {
    const QRect geometry = m_windows.railContent ? m_windows.railContent->geometry()
                                                 : QRect(0, 0, 205, int(m_state->availableSize().height()));
    if (m_windows.railContent != view)
        delete m_windows.railContent;
    m_windows.railContent = view;
    if (!view)
        return;
    view->setParent(m_railCanvas);
    view->setGeometry(geometry);
    view->show();
    watchFrame(view);
}

void MarluneIslandController::position() {
    if (!m_placement.position())
        return;
    // A new screen is tested on the next tick.
    m_fullscreenChecked = kDistantPast;
    m_fullscreenDue = true;
    wakeTick();
}

void MarluneIslandController::snapAfterDrag() {
    if (m_state->floating())
        m_placement.saveFloatingPosition();
    position();
}

void MarluneIslandController::show(bool quota) {
    m_state->setQuickSettingsExpanded(false);
    m_state->setQuotaExpanded(quota);
    m_state->setExpanded(true);
    if (!m_windows.shown)
        return;
    IslandPlacement::orderFront(m_windows.panel);
    m_platform.focus.takeFocus(m_windows.panel);
    IslandPlacement::orderFront(m_windows.header);
}

QCoro::Task<bool> MarluneIslandController::reconnectCodex() {
    const std::shared_ptr<TaskReplyReader> reader = m_state->replyReader();
    const std::optional<QString> taskID =
        m_state->replyTask() ? std::optional<QString>(m_state->replyTask()->id) : std::nullopt;
    const QString projectID = m_state->projectID();
    const bool browsing = m_state->browsingTasks();
    // No read begun on the old connection may land after the reconnect.
    reader->stop();
    // Both start at once (a task runs until its first wait) and are awaited last.
    QCoro::Task<bool> reconnected = m_codex.reconnect();
    QCoro::Task<void> projects = m_chats.loadProjects(true);
    const QPointer<MarluneIslandController> self(this);
    if (browsing)
        co_await m_chats.browse(projectID, false);
    // The noted reader, kept alive here: the open task may change meanwhile, and its page has its own.
    if (self && taskID) {
        co_await reader->refresh(*taskID, std::nullopt, TaskReplyReader::Refresh::Retry);
        co_await reader->refreshProgress(*taskID, TaskReplyReader::Refresh::Retry);
    }
    co_await std::move(projects);
    co_return co_await std::move(reconnected);
}

std::optional<ReplyCapture> MarluneIslandController::openReply(const ReplyDrafts& drafts) const {
    if (!m_state->expanded() || IslandPages::page(*m_state) != IslandPages::Page::Task ||
        !m_windows.panel->isActiveWindow())
        return std::nullopt;
    ReplyCapture capture;
    capture.draft = drafts.draft(m_state->replyTask()->id);
    capture.location = capture.draft.text.size();
    capture.length = 0;
    return capture;
}

void MarluneIslandController::focusReaction() {
    const std::tuple inputs(m_state->expanded(), m_state->quotaExpanded(), m_state->quickSettingsExpanded());
    if (m_lastFocusInputs == inputs)
        return;
    m_lastFocusInputs = inputs;
    if (m_state->expanded() && m_windows.shown) {
        m_platform.traits.returnAboveLaunched();
        resizePanel();
        IslandPlacement::orderFront(m_windows.panel);
        m_platform.focus.takeFocus(m_windows.panel);
        positionRail();
        return;
    }
    // Focus goes back to the window that had it before the panel opened.
    m_platform.focus.returnFocus(m_windows.panel);
    m_windows.panel->hide();
    m_windows.rail->hide();
}

void MarluneIslandController::greet() {
    const double now = Clock::shared().now();
    if (now - Setting::lastGreeting.value(m_platform.defaults) <= kGreetingInterval)
        return;
    Setting::lastGreeting.set(now, m_platform.defaults);
    m_greetingUntil = now + kGreetingSeconds;
    m_state->setGreeting(true);
}

void MarluneIslandController::schedulePosition() {
    if (m_positionQueued)
        return;
    m_positionQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_positionQueued = false;
            position();
        },
        Qt::QueuedConnection);
}

void MarluneIslandController::scheduleCompletionNotice() {
    if (m_noticeQueued)
        return;
    m_noticeQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_noticeQueued = false;
            updateCompletionNotice();
        },
        Qt::QueuedConnection);
}

void MarluneIslandController::wakeTick() {
    if (!m_tick.isActive())
        m_tick.start(kTickMs);
}

void MarluneIslandController::watchFrame(QWidget* window) {
    if (window)
        window->installEventFilter(this);
}

bool MarluneIslandController::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        wakeTick();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void MarluneIslandController::followFullscreenSetting() {
    const bool on = Setting::hideInFullscreen.value(m_platform.defaults);
    if (on == m_watchingWindows)
        return;
    m_watchingWindows = on;
    WindowList& windows = m_platform.windows;
    if (on) {
        connect(&windows, &WindowList::changed, this, &MarluneIslandController::windowsChanged);
        windows.setWatched(true);
        m_fullscreenDue = true;
    } else {
        disconnect(&windows, &WindowList::changed, this, &MarluneIslandController::windowsChanged);
        windows.setWatched(false);
    }
    wakeTick();
}

void MarluneIslandController::windowsChanged() {
    m_fullscreenDue = true;
    wakeTick();
}

void MarluneIslandController::updateHitRegion() {
    const bool settled = tick();
    // A tick that found everything as the last one left it, with nothing due on time, is the last one.
    const bool fullscreenDue = m_fullscreenDue && Setting::hideInFullscreen.value(m_platform.defaults);
    if (settled && !m_windows.panel->dragStart() && !m_noticeExpiry && !fullscreenDue &&
        Clock::shared().now() >= m_greetingUntil)
        m_tick.stop();
}

bool MarluneIslandController::tick() {
    if (m_noticeExpiry && Clock::shared().monotonic() >= *m_noticeExpiry)
        hideNotice();
    if (m_windows.panel->dragStart()) {
        tickDuringDrag();
        m_settledTick.reset();
        return false;
    }
    // Nothing the placement reads changed since a tick placed everything: only what runs on time is due (the
    // greeting's end, the fullscreen test), and the tick after a change does the rest.
    const bool settled = m_settledTick == tickInputs();
    if (!settled) {
        ++m_placingTicks;
        resizePanel();
        if (m_state->floating())
            positionCompletionNotice();
    }
    const double now = Clock::shared().now();
    m_state->setGreeting(now < m_greetingUntil);
    if (Setting::hideInFullscreen.value(m_platform.defaults)) {
        // Tested again when the desktop's windows changed, at most once a second.
        const double clock = Clock::shared().monotonic();
        if (m_fullscreenDue && clock - m_fullscreenChecked > 1) {
            m_fullscreen = fullscreenOnSelectedScreen();
            m_fullscreenChecked = clock;
            m_fullscreenDue = false;
        }
        setVisible(!m_fullscreen);
        if (m_fullscreen) {
            if (ResultPreviewPanel* preview = m_preview.panel())
                preview->orderOut();
            if (!settled)
                m_settledTick = tickInputs();
            return settled;
        }
    } else {
        setVisible(true);
    }
    if (settled)
        return true;
    keepPreviewInStep();
    updateMouseHit();
    m_settledTick = tickInputs();
    return false;
}

MarluneIslandController::TickInputs MarluneIslandController::tickInputs() const {
    TickInputs in;
    in.changes = m_changes;
    in.shown = m_windows.shown;
    in.panel = m_windows.panel->geometry();
    in.header = m_windows.header->geometry();
    in.rail = m_windows.rail->geometry();
    in.notice = m_windows.completionPanel->geometry();
    in.content = m_windows.content ? m_windows.content->geometry() : QRect();
    in.railContent = m_windows.railContent ? m_windows.railContent->geometry() : QRect();
    in.panelVisible = m_windows.panel->isVisible();
    in.headerVisible = m_windows.header->isVisible();
    in.railVisible = m_windows.rail->isVisible();
    in.noticeVisible = m_windows.completionPanel->isVisible();
    const ResultPreviewPanel* preview = m_preview.panel();
    in.previewPanel = preview;
    in.previewVisible = preview && preview->isVisible();
    in.preview = preview ? preview->geometry() : QRect();
    in.artifacts = !m_preview.artifacts().isEmpty();
    in.resource = m_preview.resource().has_value();
    in.previewExpanded = m_preview.expanded();
    in.previewSize = m_preview.preferredSize();
    return in;
}

void MarluneIslandController::keepPreviewInStep() {
    const ResultPreviewPanel* preview = m_preview.panel();
    if (preview && preview->isVisible() &&
        (!m_state->expanded() || m_state->quotaExpanded() || m_state->quickSettingsExpanded()))
        m_preview.close(false);
    if (m_state->expanded() && m_state->detailSelected())
        m_preview.restoreArtifacts();
}

void MarluneIslandController::tickDuringDrag() {
    m_windows.panel->finishDragIfReleased();
    if (!m_windows.panel->dragStart())
        return; // the drag ended: its snap placed everything
    m_placement.followDrag();
    if (m_state->floating())
        m_placement.anchorPreview();
    // A drag begun in the preview moves the island under it; the preview stays where the user holds it.
    if (m_windows.panel->dragSource() != m_preview.panel())
        m_preview.position();
}

bool MarluneIslandController::fullscreenOnSelectedScreen() {
    const std::optional<ScreenInfo>& selected = m_placement.selectedScreen();
    if (!selected)
        return false;
    const std::optional<QList<ListedWindow>> windows = m_platform.windows.windows();
    if (!windows)
        return false;
    // Linux screens have no top inset: the whole screen is tested.
    const QRectF screen = selected->frame;
    const qint64 self = QCoreApplication::applicationPid();
    QHash<qint64, QList<QRectF>> byOwner;
    for (const ListedWindow& window : *windows) {
        if (window.pid == self)
            continue;
        // A window that names no process stands for itself.
        const qint64 owner = window.pid > 0 ? window.pid : -qint64(window.id);
        byOwner[owner].append(window.frame);
    }
    // One application's windows must cover the screen by themselves.
    for (auto it = byOwner.cbegin(); it != byOwner.cend(); ++it)
        if (IslandScreenGeometry::fullscreenCovered(it.value(), screen))
            return true;
    return false;
}

void MarluneIslandController::setVisible(bool visible) {
    if (visible == m_windows.shown)
        return;
    m_windows.shown = visible;
    m_quotaWatch->setIslandShown(visible);
    if (visible) {
        if (m_state->expanded())
            IslandPlacement::orderFront(m_windows.panel);
        IslandPlacement::orderFront(m_windows.header);
        positionRail();
        updateCompletionNotice();
        return;
    }
    if (m_state->expanded())
        m_platform.focus.returnFocus(m_windows.panel);
    m_windows.panel->hide();
    m_windows.header->hide();
    m_windows.rail->hide();
    m_windows.completionPanel->hide();
}

void MarluneIslandController::shortPress() {
    m_platform.traits.returnAboveLaunched();
    // The dictation's phase gates this once the dictation controller exists.
    if (m_state->expanded())
        m_state->setExpanded(false);
    else if (!m_codex.completions().readyCompletions().isEmpty())
        openCompletion();
    else
        show(false);
}

void MarluneIslandController::updateCompletionNotice() {
    const QList<CodexCompletionReminder> pending = m_codex.pendingCompletions();
    m_notifiedCompletions.intersect(QSet<CodexCompletionReminder>(pending.cbegin(), pending.cend()));
    const QList<CodexCompletionReminder> readyList = m_codex.completions().readyCompletions();
    const QSet<CodexCompletionReminder> ready(readyList.cbegin(), readyList.cend());
    if (!m_windows.shown || ready.isEmpty()) {
        hideNotice();
        return;
    }
    // Announced ones keep the notice as it is: shown until its time ends, or hidden.
    if (m_notifiedCompletions.contains(ready))
        return;
    m_notifiedCompletions.unite(ready);
    positionCompletionNotice();
    IslandPlacement::orderFront(m_windows.completionPanel);
    // Each new reminder shows the notice for a fresh 6 s; the tick hides it then.
    m_noticeExpiry = Clock::shared().monotonic() + kNoticeSeconds;
    wakeTick();
}

void MarluneIslandController::updateUIWillShow() {
    m_state->setExpanded(false);
    hideNotice();
    m_preview.close(false);
}

void MarluneIslandController::hideNotice() {
    m_noticeExpiry.reset();
    m_windows.completionPanel->hide();
}

void MarluneIslandController::openCompletion() {
    // The dictation's phase gates this once the dictation controller exists.
    const QList<CodexCompletionReminder> ready = m_codex.completions().readyCompletions();
    if (ready.isEmpty())
        return;
    const CodexCompletionReminder first = ready.first();
    const QList<CodexTask> tasks = m_codex.tasks();
    const auto task =
        std::find_if(tasks.cbegin(), tasks.cend(), [&](const CodexTask& t) { return t.id == first.id; });
    if (task == tasks.cend())
        return; // the reminder stays pending
    m_state->openTopic(*task);
    m_codex.completions().dismissCompletion(first);
    hideNotice();
}
