#pragma once

#include "island/IslandDragEnd.h"
#include "island/IslandGreeting.h"
#include "island/IslandPlacement.h"
#include "island/IslandPlatform.h"
#include "island/IslandServices.h"
#include "island/IslandTickWork.h"
#include "island/IslandWindowSet.h"
#include "platform/QueuedOnce.h"
#include "reply/ReplyDraft.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <optional>
#include <tuple>

class ChatBrowserState;
class CodexObserver;
class IslandCompletionNotice;
class IslandFullscreenWatch;
class IslandInput;
class IslandMessageNotice;
class IslandTick;
class MarluneHeaderPanel;
class MarlunePanel;
class MarlunePanelState;
class PassiveNoticePanel;
class QuotaWatch;
class ReplyDrafts;
class ResultPreview;

// The one object behind the island. It owns the island's four windows (the panel with the body, the header
// with the capsule or floating header, the rail with the topics, the completion notice) and the panel state;
// it places them on the chosen screen in island or floating mode, collapses the panel on Escape and on
// clicks outside, keeps the windows together and placed on a 0.1 s tick, hides them while another
// application covers the screen (with "hideInFullscreen") and announces finished tasks. Main thread only.
//
// The jobs that stand alone are parts it owns, which read the windows (IslandWindowSet) that only the controller
// makes and sets: IslandPlacement places them, IslandInput watches keys and clicks, IslandTick runs the tick only
// while there is something for it to do (what a tick does is the controller's: IslandTickWork),
// IslandFullscreenWatch tells whether another application covers the screen, IslandCompletionNotice announces
// finished tasks and IslandGreeting greets. A finished drag comes back here: the floating position is stored and
// everything placed again.
//
// The island's views go into the windows through setHeaderView(), setContentView() and setRailView(); until
// then the windows hold plain surfaces of the right size.
class MarluneIslandController : public QObject, public IslandDragEnd, private IslandTickWork {
    Q_OBJECT
public:
    // chats: the projects and session pages a reconnect reloads; preview: the result preview the island
    // anchors, places, hides and brings back (the app's shared ones).
    MarluneIslandController(CodexObserver& codex, ChatBrowserState& chats, const IslandPlatform& platform,
                            ResultPreview& preview, QObject* parent = nullptr);
    ~MarluneIslandController() override;

    MarlunePanelState& state() const { return *m_state; }
    MarlunePanel* panel() const { return m_windows.panel; }
    MarluneHeaderPanel* header() const { return m_windows.header; }
    MarluneHeaderPanel* rail() const { return m_windows.rail; }
    PassiveNoticePanel* completionPanel() const { return m_windows.completionPanel; }
    PassiveNoticePanel* messagePanel() const { return m_windows.messagePanel; }

    // The header's view fills the header window; the body's view is laid out over the whole canvas and the
    // panel window shows the crop of it; the rail's view is as high as the room and its top part shows.
    // The controller sizes all three. The previous view is deleted. A view that builds or measures what the
    // panel shows as it opens or changes page does so on the panel state's signals for it: the controller
    // places the windows after every view installed heard them.
    void setHeaderView(QWidget* view);
    void setContentView(QWidget* view);
    void setRailView(QWidget* view);
    QWidget* content() const { return m_windows.content; }
    QWidget* railContent() const { return m_windows.railContent; }
    // The dictation whose panel the floating header shows while it is visible, at the panel's size (set with
    // the views).
    void setVoice(IslandVoice* voice);

    // Opens the island on the quota page (quota) or the task page.
    void show(bool quota);
    // Restarts reading Codex: stops the open task's reader, reconnects the observer while the project list,
    // the open session browser's page and then the open task's detail and progress are read again; whether
    // a snapshot arrived.
    QCoro::Task<bool> reconnectCodex();
    // The reply open in the island, for a dictation that starts: while the panel is expanded on a task page
    // and has the keyboard, that task's draft with the range at its end; none otherwise.
    std::optional<ReplyCapture> openReply(const ReplyDrafts& drafts) const;
    // Tells a message in passing beside the island (IslandMessageNotice): it needs no answer.
    void tell(const LocalizedText& message);
    // An update window is about to show: the panel collapses, the notices and the preview go.
    void updateUIWillShow();
    // The voice shortcut's short press (installed in the dictation controller when that exists).
    void shortPress();

    // Chooses mode and screen, then places every window.
    void position();
    void snapAfterDrag() override;
    // Runs one tick now, as the tick's timer does.
    void runTick();

    // False while the windows are hidden (another application covers the screen).
    bool shown() const { return m_windows.shown; }
    // The parts, for what they tell.
    IslandPlacement& placement() { return m_placement; }
    const IslandTick& tick() const { return *m_tick; }
    const IslandFullscreenWatch& fullscreenWatch() const { return *m_fullscreen; }
    IslandCompletionNotice& notice() const { return *m_notice; }
    IslandMessageNotice& message() const { return *m_message; }
    // Whether the quota figures are on screen, as the observer is told.
    QuotaWatch& quotaWatch() const { return *m_quotaWatch; }

private:
    bool startTick() override;
    bool finishTick(bool changed) override;

    void createWindows();
    void configureWindow(QWidget* window);
    void focusReaction();
    // (Re)connects focusReaction() after every view's own reaction to the panel's opening and page changes.
    void followPanelLast();
    void schedulePosition();
    void tickDuringDrag();
    void keepPreviewInStep();
    void setVisible(bool visible);

    CodexObserver& m_codex;
    ChatBrowserState& m_chats;
    IslandPlatform m_platform;
    ResultPreview& m_preview;
    MarlunePanelState* m_state = nullptr;
    IslandWindowSet m_windows;
    IslandPlacement m_placement;
    IslandTick* m_tick = nullptr;
    IslandFullscreenWatch* m_fullscreen = nullptr;
    IslandCompletionNotice* m_notice = nullptr;
    IslandMessageNotice* m_message = nullptr;
    IslandGreeting m_greeting;
    IslandInput* m_input = nullptr;
    QuotaWatch* m_quotaWatch = nullptr;
    QWidget* m_canvas = nullptr;
    QWidget* m_railCanvas = nullptr;
    QPointer<QWidget> m_headerView;
    QueuedOnce m_position{this, [this] { position(); }};
    // The focus reaction runs when one of the three changed.
    std::optional<std::tuple<bool, bool, bool>> m_lastFocusInputs;
};
