#pragma once

#include "codex/CodexStores.h"
#include "island/IslandDragEnd.h"
#include "island/IslandPlacement.h"
#include "island/IslandPlatform.h"
#include "island/IslandServices.h"
#include "island/IslandWindowSet.h"
#include "platform/ScreenModel.h"
#include "platform/SettingValue.h"
#include "reply/ReplyDraft.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <limits>
#include <optional>
#include <tuple>

class ChatBrowserState;
class CodexObserver;
class CompletionNoticeView;
class IslandInput;
class MarluneHeaderPanel;
class MarlunePanel;
class MarlunePanelState;
class PassiveNoticePanel;
class QuotaWatch;
class ReplyDrafts;
class ResultPreview;

namespace Setting {
// When the greeting was last shown, in seconds since 1970.
inline const SettingValue<double> lastGreeting{"lastGreeting", 0.0, Defaults::Worth::Remembered};
} // namespace Setting

// The one object behind the island. It owns the island's four windows (the panel with the body, the header
// with the capsule or floating header, the rail with the topics, the completion notice) and the panel state;
// it places them on the chosen screen in island or floating mode, collapses the panel on Escape and on
// clicks outside, keeps the windows together and placed on a 0.1 s tick, hides them while another
// application covers the screen (with "hideInFullscreen") and announces finished tasks. The tick runs only while
// there is something for it to do: from a change of what it reads (the panel state, the screens, the settings,
// the dictation, a window's frame or visibility, the preview), a drag, a notice or the greeting on their time,
// or a change of the desktop's windows while the fullscreen test is on, until a tick finds nothing left. Main
// thread only.
//
// Placement is IslandPlacement's, the input monitors are IslandInput's: both read the windows (IslandWindowSet),
// which only the controller makes and sets. A finished drag comes back here: the floating position is stored and
// everything placed again.
//
// The island's views go into the windows through setHeaderView(), setContentView() and setRailView(); until
// then the windows hold plain surfaces of the right size.
class MarluneIslandController : public QObject, public IslandDragEnd {
    Q_OBJECT
public:
    static constexpr double kDistantPast = -std::numeric_limits<double>::infinity();
    static constexpr int kTickMs = 100;
    static constexpr double kNoticeSeconds = 6;
    static constexpr double kGreetingSeconds = 4;
    static constexpr double kGreetingInterval = 6 * 3600;

    // chats: the projects and session pages a reconnect reloads; preview: the result preview the island
    // anchors, places, hides and brings back (the app's shared ones).
    MarluneIslandController(CodexObserver& codex, ChatBrowserState& chats, const IslandPlatform& platform,
                            ResultPreview& preview, QObject* parent = nullptr);
    ~MarluneIslandController() override;

    MarlunePanelState& state() const { return *m_state; }
    IslandPlacement& placement() { return m_placement; }
    MarlunePanel* panel() const { return m_windows.panel; }
    MarluneHeaderPanel* header() const { return m_windows.header; }
    MarluneHeaderPanel* rail() const { return m_windows.rail; }
    PassiveNoticePanel* completionPanel() const { return m_windows.completionPanel; }
    CompletionNoticeView* completionView() const { return m_completionView; }

    // The header's view fills the header window; the body's view is laid out over the whole canvas and the
    // panel window shows the crop of it; the rail's view is as high as the room and its top part shows.
    // The controller sizes all three. The previous view is deleted.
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
    // An update window is about to show: the panel collapses, the completion notice and the preview go.
    void updateUIWillShow();

    // Placement: choose mode and screen, then place every window.
    void position();
    void resizePanel() { m_placement.resizePanel(); }
    void positionRail() { m_placement.positionRail(); }
    void snapAfterDrag() override;

    // Input, the tick and visibility.
    // The voice shortcut's short press (installed in the dictation controller when that exists).
    void shortPress();
    void updateHitRegion();
    void updateMouseHit() { m_placement.updateMouseHit(); }
    bool fullscreenOnSelectedScreen();
    void setVisible(bool visible);

    // The completion notice.
    void updateCompletionNotice();
    void positionCompletionNotice() { m_placement.positionCompletionNotice(); }
    void openCompletion();

    const std::optional<ScreenInfo>& selectedScreen() const { return m_placement.selectedScreen(); }
    bool shown() const { return m_windows.shown; }
    // Whether the quota figures are on screen, as the observer is told.
    QuotaWatch& quotaWatch() const { return *m_quotaWatch; }
    bool fullscreen() const { return m_fullscreen; }
    // When the last fullscreen test ran (monotonic seconds).
    double fullscreenCheckedAt() const { return m_fullscreenChecked; }
    // The tick runs (something it keeps is changing).
    bool ticking() const { return m_tick.isActive(); }
    std::optional<double> noticeExpiry() const { return m_noticeExpiry; }
    // How many ticks placed the windows: one that finds nothing changed since the last of them places nothing.
    quint64 placingTicks() const { return m_placingTicks; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What an idle tick's placement, preview upkeep and hit region read besides time: the panel state, the
    // screens, the settings and the dictation (as a count of their changes) and the windows as they stand.
    struct TickInputs {
        quint64 changes = 0;
        bool shown = false;
        QRect panel, header, rail, notice, content, railContent, preview;
        bool panelVisible = false, headerVisible = false, railVisible = false, noticeVisible = false;
        const QWidget* previewPanel = nullptr;
        bool previewVisible = false, artifacts = false, resource = false, previewExpanded = false;
        QSizeF previewSize;
        bool operator==(const TickInputs&) const = default;
    };
    TickInputs tickInputs() const;
    // One tick's work; whether it found nothing changed since the last tick that placed the windows.
    bool tick();
    // Starts the tick, when it does not run.
    void wakeTick();
    // A frame or visibility change of the window wakes the tick.
    void watchFrame(QWidget* window);
    // The desktop's windows are watched while "hideInFullscreen" is on.
    void followFullscreenSetting();
    void windowsChanged();

    void createWindows();
    void configureWindow(QWidget* window);
    void observe();
    void greet();
    void focusReaction();
    void schedulePosition();
    void scheduleCompletionNotice();
    void tickDuringDrag();
    void hideNotice();
    void keepPreviewInStep();

    CodexObserver& m_codex;
    ChatBrowserState& m_chats;
    IslandPlatform m_platform;
    ResultPreview& m_preview;
    MarlunePanelState* m_state = nullptr;
    IslandWindowSet m_windows;
    IslandPlacement m_placement;
    IslandInput* m_input = nullptr;
    QuotaWatch* m_quotaWatch = nullptr;
    CompletionNoticeView* m_completionView = nullptr;
    QWidget* m_canvas = nullptr;
    QWidget* m_railCanvas = nullptr;
    QPointer<QWidget> m_headerView;
    QSet<CodexCompletionReminder> m_notifiedCompletions;
    std::optional<double> m_noticeExpiry; // monotonic seconds
    QTimer m_tick;
    double m_greetingUntil = kDistantPast;     // wall-clock seconds
    double m_fullscreenChecked = kDistantPast; // monotonic seconds
    bool m_fullscreen = false;
    // The desktop's windows changed (or the screen did) since the last fullscreen test.
    bool m_fullscreenDue = true;
    bool m_watchingWindows = false;
    bool m_positionQueued = false;
    bool m_noticeQueued = false;
    // Bumped by every change of the panel state, the screens, the settings and the dictation.
    quint64 m_changes = 0;
    // The inputs as the last tick that placed the windows left them.
    std::optional<TickInputs> m_settledTick;
    quint64 m_placingTicks = 0;
    // The focus reaction runs when one of the three changed.
    std::optional<std::tuple<bool, bool, bool>> m_lastFocusInputs;
};
