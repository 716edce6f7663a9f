/*
 * Creates the island's windows, fills them with views, and decides when they are placed, raised,
 * focused and hidden. Changes of the panel state reach focusReaction(), which opens or closes the
 * panel, while the same changes and those of screens, settings, frames and preview mark or wake
 * the tick. A tick's work is split in two: startTick() ends timed notices and follows a drag, and
 * finishTick() resizes, tests for a covering application and reports whether timed work remains.
 * The windows are shared with the helpers through one set, whose shown flag setVisible() alone
 * changes here. The windows must exist before the notices, the input and the first placement.
 */
#include "island/MarluneIslandController.h"

#include "codex/CodexObserver.h"
#include "content/ResultPreview.h"
#include "content/ResultPreviewPanel.h"
#include "island/IslandCompletionNotice.h"
#include "island/IslandFullscreenWatch.h"
#include "island/IslandInput.h"
#include "island/IslandMessageNotice.h"
#include "island/IslandPages.h"
#include "island/IslandPlaceholders.h"
#include "island/IslandServices.h"
#include "island/IslandTick.h"
#include "island/MarlunePanel.h"
#include "island/MarlunePanelState.h"
#include "island/QuotaWatch.h"
#include "newchat/ChatBrowserState.h"
#include "platform/Defaults.h"
#include "platform/ScreenModel.h"
#include "platform/WindowFocus.h"
#include "platform/WindowShape.h"
#include "platform/WindowTraits.h"
#include "reply/ReplyDrafts.h"
#include "reply/TaskReplyReader.h"
#include "ui/PassiveNoticePanel.h"

#include <QVBoxLayout>

namespace {

// A plain view that only holds another one; the windows' content views go into these.
QWidget* canvasOf(QWidget* window) {
    // The layout stretches the canvas over the window. The canvas gets no layout of its own, so a
    // view put into it keeps the geometry it is given by hand.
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
      m_placement(m_platform, *m_state, preview, m_windows),
      m_tick(new IslandTick(*this, m_windows, preview, this)),
      m_fullscreen(new IslandFullscreenWatch(platform.windows, platform.defaults, m_placement, this)),
      m_greeting(platform.defaults, *m_state) {
    // The helpers made above were handed a window set that is still all null; nothing may use the
    // windows before this call has filled it.
    createWindows();
    // The preview stands beside the panel, and drags begun in it move the island.
    m_preview.setAnchor(m_windows.panel);

    m_notice = new IslandCompletionNotice(codex, *m_state, m_placement, m_windows, this);
    connect(m_notice, &IslandCompletionNotice::timed, m_tick, &IslandTick::wake);
    m_message = new IslandMessageNotice(m_placement, m_windows, this);
    connect(m_message, &IslandMessageNotice::timed, m_tick, &IslandTick::wake);
    // Setting the placeholder views has connected this already. Doing it again puts
    // focusReaction() behind whatever the notices have connected to the same signals.
    followPanelLast();
    // Applies the starting state by hand, as no signal announces it.
    focusReaction();
    position();

    connect(&platform.screens, &ScreenModel::screensChanged, this,
            &MarluneIslandController::schedulePosition);
    connect(&platform.defaults, &Defaults::changed, this, &MarluneIslandController::schedulePosition);
    connect(m_state, &MarlunePanelState::changed, m_tick, &IslandTick::noteChange);
    connect(&platform.screens, &ScreenModel::screensChanged, m_tick, &IslandTick::noteChange);
    connect(&platform.defaults, &Defaults::changed, m_tick, &IslandTick::noteChange);
    connect(m_fullscreen, &IslandFullscreenWatch::changed, m_tick, &IslandTick::wake);
    // What else the tick reads: the windows' frames, a drag and the preview.
    for (QWidget* window :
         {static_cast<QWidget*>(m_windows.panel), static_cast<QWidget*>(m_windows.header),
          static_cast<QWidget*>(m_windows.rail), static_cast<QWidget*>(m_windows.completionPanel),
          static_cast<QWidget*>(m_windows.messagePanel)})
        m_tick->watchFrame(window);
    connect(m_windows.panel, &MarlunePanel::dragBegan, m_tick, &IslandTick::wake);
    m_tick->watchFrame(m_preview.panel());
    // The preview can get another panel, so the present one is watched anew at each change.
    connect(&preview, &ResultPreview::panelChanged, m_tick,
            [this] { m_tick->watchFrame(m_preview.panel()); });
    for (auto signal :
         {&ResultPreview::panelChanged, &ResultPreview::artifactsChanged, &ResultPreview::resourceChanged,
          &ResultPreview::expandedChanged, &ResultPreview::artifactHeightChanged})
        connect(&preview, signal, m_tick, &IslandTick::wake);
    m_input = new IslandInput(m_platform, *m_state, m_preview, m_windows, this);
    m_quotaWatch = new QuotaWatch(codex, platform.presence, this);
    // Hands over the starting value: setVisible() reports only later changes.
    m_quotaWatch->setIslandShown(m_windows.shown);

    IslandPlacement::orderFront(m_windows.header);
    m_greeting.greet();
}

MarluneIslandController::~MarluneIslandController() {
    // The input goes first because it works over the windows. The panel goes last because the
    // header and the rail point at it as their drag target. The views inside are children of the
    // windows and are deleted with them.
    delete m_input;
    delete m_windows.messagePanel;
    delete m_windows.completionPanel;
    delete m_windows.rail;
    delete m_windows.header;
    delete m_windows.panel;
}

void MarluneIslandController::configureWindow(QWidget* window) {
    window->setAttribute(Qt::WA_TranslucentBackground);
    // Without a compositor the transparent parts would be black.
    m_platform.shape.clipToDrawing(window);
    // Showing a window must not take the keyboard from the user's application; the panel gets the
    // focus by a separate call to the focus service.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    // Without tracking, a widget receives mouse moves only while a button is held.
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
    // A starting size only; focusReaction() has the placement size the panel when it opens.
    m_windows.panel->resize(720, 500);
    m_canvas = canvasOf(m_windows.panel);

    m_windows.header = new MarluneHeaderPanel(traits, flags);
    m_windows.header->setObjectName(QStringLiteral("island-header"));
    m_windows.header->dragTarget = m_windows.panel;
    configureWindow(m_windows.header);
    // The header has a plain layout and no canvas: its view is laid out to fill the window, where
    // the panel's and the rail's views keep a geometry of their own.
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

    m_windows.messagePanel = new PassiveNoticePanel(traits, flags);
    m_windows.messagePanel->setObjectName(QStringLiteral("island-message-notice"));
    configureWindow(m_windows.messagePanel);

    // Placeholders stand in until other views are set, and the setters delete them then. This one
    // needs no parent, since adding it to the header's layout gives it one. The setters also use
    // the tick, which therefore has to exist before the windows.
    setHeaderView(new IslandHeaderPlaceholder(*m_state));
    setContentView(new IslandBodyPlaceholder(*m_state, m_canvas));
    setRailView(new IslandRailPlaceholder(*m_state, m_railCanvas));
}

void MarluneIslandController::followPanelLast() {
    // A signal calls its receivers in the order they connected: reconnected, the placement comes after the
    // views' reactions and reads the heights they measured for the opening panel.
    for (auto signal : {&MarlunePanelState::expandedChanged, &MarlunePanelState::quotaExpandedChanged,
                        &MarlunePanelState::quickSettingsExpandedChanged}) {
        // Without this, each new view would add one more connection and the reaction would run
        // several times per signal. On the first call there is nothing to disconnect.
        disconnect(m_state, signal, this, &MarluneIslandController::focusReaction);
        connect(m_state, signal, this, &MarluneIslandController::focusReaction);
    }
}

void MarluneIslandController::setVoice(IslandVoice* voice) {
    // Drops only the connections from the old dictation to this controller; those it has with
    // other objects stay.
    if (m_windows.voice)
        disconnect(m_windows.voice, nullptr, this, nullptr);
    m_windows.voice = voice;
    // The floating header takes the voice panel's size as the dictation shows, grows and ends; the completion
    // notice opens its task only outside a dictation.
    m_tick->noteChange();
    // Done for a null voice too, so that the notice also learns that the dictation is gone.
    m_notice->followVoice();
    if (voice)
        connect(voice, &IslandVoice::changed, this, [this] {
            m_tick->noteChange();
            m_notice->followVoice();
            // During a drag the size is left alone; the tick places the island then.
            if (m_state->floating() && !m_windows.panel->dragStart())
                m_placement.resizePanel();
        });
}

void MarluneIslandController::setHeaderView(QWidget* view) {
    // Takes ownership of the new view. The old one is deleted without a comparison, so the view
    // passed must be another one than the present.
    delete m_headerView;
    m_headerView = view;
    if (view)
        m_windows.header->layout()->addWidget(view);
}

void MarluneIslandController::setContentView(QWidget* view) {
    // Read before the old view is deleted: the new one starts in the same place and does not jump
    // until the next placement. The first view starts with an empty rectangle.
    const QRect geometry = m_windows.content ? m_windows.content->geometry() : QRect();
    // Passing the present view again keeps it and only repeats the set-up below.
    if (m_windows.content != view)
        delete m_windows.content;
    m_windows.content = view;
    if (!view)
        return;
    view->setParent(m_canvas);
    view->setGeometry(geometry);
    // Changing the parent hides a widget, so it has to be shown again.
    view->show();
    m_tick->watchFrame(view);
    // A new view's own connections to the state come after focusReaction(), which is therefore
    // moved behind them again.
    followPanelLast();
}

void MarluneIslandController::setRailView(QWidget* view) {
    // The first rail view has no predecessor to copy, so it takes the available height, cut to
    // whole pixels: 640.6 gives 640.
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
    m_tick->watchFrame(view);
    followPanelLast();
}

void MarluneIslandController::position() {
    if (!m_placement.position())
        return;
    // A new screen is tested on the next tick.
    m_fullscreen->retest();
    m_tick->wake();
}

void MarluneIslandController::snapAfterDrag() {
    // Only a floating island has a place of its own to remember. It is saved as the user left it,
    // before position() may move anything.
    if (m_state->floating())
        m_placement.saveFloatingPosition();
    position();
}

void MarluneIslandController::show(bool quota) {
    // Both sub-panels are settled before the panel opens, so that the reaction to
    // expandedChanged() already reads the final combination.
    m_state->setQuickSettingsExpanded(false);
    m_state->setQuotaExpanded(quota);
    m_state->setExpanded(true);
    // The state is kept while the windows are hidden; setVisible() raises the panel from it when
    // they return.
    if (!m_windows.shown)
        return;
    // Needed although focusReaction() does the same: when the panel was open with the same
    // settings already, no reaction follows, and this call alone brings it forward.
    IslandPlacement::orderFront(m_windows.panel);
    m_platform.focus.takeFocus(m_windows.panel);
    // Raised after the panel, so that the header stands above it.
    IslandPlacement::orderFront(m_windows.header);
}

QCoro::Task<bool> MarluneIslandController::reconnectCodex() {
    // Everything read from the state is noted before the first wait, since the user may switch
    // task or project while the connection is rebuilt.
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
    // The controller may be destroyed during a wait. Past the first one the code uses only locals,
    // and this pointer tells whether going on with the task still makes sense.
    const QPointer<MarluneIslandController> self(this);
    if (browsing)
        co_await m_chats.browse(projectID, false);
    // The noted reader, kept alive here: the open task may change meanwhile, and its page has its own.
    if (self && taskID) {
        co_await reader->refresh(*taskID, std::nullopt, TaskReplyReader::Refresh::Retry);
        co_await reader->refreshProgress(*taskID, TaskReplyReader::Refresh::Retry);
    }
    co_await std::move(projects);
    // The answer is the reconnect's alone; how the project list or the task's pages fared does not
    // change it.
    co_return co_await std::move(reconnected);
}

std::optional<ReplyCapture> MarluneIslandController::openReply(const ReplyDrafts& drafts) const {
    // The page test also guarantees the open task that is read below.
    if (!m_state->expanded() || IslandPages::page(*m_state) != IslandPages::Page::Task ||
        !m_windows.panel->isActiveWindow())
        return std::nullopt;
    ReplyCapture capture;
    capture.draft = drafts.draft(m_state->replyTask()->id);
    // The position is the end of the draft with nothing selected, so new text is appended: a draft
    // of "hello" gives location 5 and length 0.
    capture.location = capture.draft.text.size();
    capture.length = 0;
    return capture;
}

void MarluneIslandController::focusReaction() {
    const std::tuple inputs(m_state->expanded(), m_state->quotaExpanded(), m_state->quickSettingsExpanded());
    // Three signals lead here, and one action can fire several of them. A combination already
    // handled returns early, so the panel is not raised and focused again.
    if (m_lastFocusInputs == inputs)
        return;
    m_lastFocusInputs = inputs;
    // An open panel whose windows are hidden takes the closing path, so it does not appear over
    // the application that covers the screen.
    if (m_state->expanded() && m_windows.shown) {
        m_platform.traits.returnAboveLaunched();
        // Sized before it is raised, so that the panel does not show up in its old size first.
        m_placement.resizePanel();
        IslandPlacement::orderFront(m_windows.panel);
        m_platform.focus.takeFocus(m_windows.panel);
        m_placement.positionRail();
        return;
    }
    // Focus goes back to the window that had it before the panel opened.
    m_platform.focus.returnFocus(m_windows.panel);
    m_windows.panel->hide();
    m_windows.rail->hide();
}

void MarluneIslandController::schedulePosition() {
    m_position.request();
}

void MarluneIslandController::runTick() {
    m_tick->run();
}

bool MarluneIslandController::startTick() {
    // Notices end on time even during a drag, as this stands before the drag test.
    m_notice->endOnTime();
    m_message->endOnTime();
    if (!m_windows.panel->dragStart())
        return false;
    tickDuringDrag();
    // Answers for the drag as it was at the start: true also when tickDuringDrag() has just found
    // the button released.
    return true;
}

bool MarluneIslandController::finishTick(bool changed) {
    if (changed) {
        m_placement.resizePanel();
        if (m_state->floating())
            m_placement.positionCompletionNotice();
        if (m_state->floating() && m_windows.messagePanel->isVisible())
            m_placement.positionMessageNotice();
    }
    // Asked once and before the early return below, so the greeting is kept up in each finished
    // tick, covered or not.
    const bool greeting = m_greeting.keep();
    // A function and not a value: setVisible() can hide or update the notices in between, and the
    // expiries must be read after that.
    const auto dueOnTime = [&] {
        return m_notice->expiry().has_value() || m_message->expiry().has_value() || m_fullscreen->due() ||
               greeting;
    };
    if (m_fullscreen->on()) {
        const bool covered = m_fullscreen->check();
        setVisible(!covered);
        // Under a covering application the preview is taken off the screen as well, and the
        // placement work at the end is skipped for windows nobody sees.
        if (covered) {
            if (ResultPreviewPanel* preview = m_preview.panel())
                preview->orderOut();
            return dueOnTime();
        }
    } else {
        // With the watch switched off, windows hidden by an earlier check have to come back.
        setVisible(true);
    }
    if (changed) {
        keepPreviewInStep();
        m_placement.updateMouseHit();
    }
    return dueOnTime();
}

void MarluneIslandController::keepPreviewInStep() {
    const ResultPreviewPanel* preview = m_preview.panel();
    // The preview belongs beside the task page: it closes when the panel is closed or shows the
    // quota or the quick settings in its place.
    if (preview && preview->isVisible() &&
        (!m_state->expanded() || m_state->quotaExpanded() || m_state->quickSettingsExpanded()))
        m_preview.close(false);
    if (m_state->expanded() && m_state->detailSelected())
        m_preview.restoreArtifacts();
}

void MarluneIslandController::tickDuringDrag() {
    m_windows.panel->finishDragIfReleased();
    // Tested again because the line above may have ended the drag.
    if (!m_windows.panel->dragStart())
        return; // the drag ended: its snap placed everything
    // The island moves first, since the preview is then placed relative to it.
    m_placement.followDrag();
    if (m_state->floating())
        m_placement.anchorPreview();
    // A drag begun in the preview moves the island under it; the preview stays where the user holds it.
    if (m_windows.panel->dragSource() != m_preview.panel())
        m_preview.position();
}

void MarluneIslandController::setVisible(bool visible) {
    if (visible == m_windows.shown)
        return;
    // Set before any window is touched, so that code called from here already reads the new value.
    m_windows.shown = visible;
    m_quotaWatch->setIslandShown(visible);
    if (visible) {
        // The panel is raised but not given the focus: a return from a full-screen application
        // leaves the keyboard where it is.
        if (m_state->expanded())
            IslandPlacement::orderFront(m_windows.panel);
        IslandPlacement::orderFront(m_windows.header);
        m_placement.positionRail();
        m_notice->update();
        return;
    }
    // A closed panel has given the focus back already. The expanded state itself is not changed,
    // so the panel comes back open.
    if (m_state->expanded())
        m_platform.focus.returnFocus(m_windows.panel);
    m_windows.panel->hide();
    m_windows.header->hide();
    m_windows.rail->hide();
    m_windows.completionPanel->hide();
    m_message->hide();
}

void MarluneIslandController::shortPress() {
    m_platform.traits.returnAboveLaunched();
    // Closing has precedence: with the panel open, a press closes it even when completions are
    // ready. Only a press on the closed island opens the ready completion, and with none ready it
    // opens the panel without the quota.
    if (m_state->expanded())
        m_state->setExpanded(false);
    else if (!m_codex.completions().readyCompletions().isEmpty())
        m_notice->open();
    else
        show(false);
}

void MarluneIslandController::tell(const LocalizedText& message) {
    m_message->tell(message);
}

void MarluneIslandController::updateUIWillShow() {
    // Closing through the state runs focusReaction(), which hides the panel and the rail and gives
    // the focus back. The header is left in view.
    m_state->setExpanded(false);
    m_notice->hide();
    m_message->hide();
    m_preview.close(false);
}
