#pragma once

#include "codex/CodexStores.h"
#include "island/IslandWindowSet.h"
#include "platform/QueuedOnce.h"

#include <QObject>
#include <QSet>

#include <optional>

class CodexObserver;
class CompletionNoticeView;
class IslandPlacement;
class MarlunePanelState;

// The completion notice, which announces finished tasks: each ready reminder not announced yet shows it for a
// fresh kSeconds (the tick hides it then), announced ones are not announced again, and it hides when none is
// ready, on dismiss, and while the island is hidden. Opening it opens the first ready reminder's task. Its view
// fills the notice window; part of the island controller, whose windows and placement it reads; main thread
// only.
class IslandCompletionNotice : public QObject {
    Q_OBJECT
public:
    static constexpr double kSeconds = 6;

    IslandCompletionNotice(CodexObserver& codex, MarlunePanelState& state, IslandPlacement& placement,
                           const IslandWindowSet& windows, QObject* parent = nullptr);

    CompletionNoticeView* view() const { return m_view; }
    // Shows the notice for ready reminders not announced yet, or hides it when none is ready or the island is
    // hidden; announced ones keep the notice as it is.
    void update();
    void hide();
    // Hides the notice once its time is over.
    void endOnTime();
    // When the shown notice hides (monotonic seconds); none while it is hidden or dismissed.
    std::optional<double> expiry() const { return m_expiry; }
    // Opens the first ready reminder's task and clears the reminder; one whose task is gone stays pending. Only
    // while the dictation is idle or shows its result: a task page opened during one would take the focus its
    // text is to fill.
    void open();
    // The dictation changed: the open button is enabled only while opening is allowed.
    void followVoice();

signals:
    // The notice shows until a time: the tick hides it then.
    void timed();

private:
    // The dictation is idle or shows its result (or there is none).
    bool openable() const;
    // Updates once the observer's change is complete.
    void schedule();

    CodexObserver& m_codex;
    MarlunePanelState& m_state;
    IslandPlacement& m_placement;
    const IslandWindowSet& m_windows;
    CompletionNoticeView* m_view = nullptr;
    QSet<CodexCompletionReminder> m_announced;
    std::optional<double> m_expiry; // monotonic seconds
    QueuedOnce m_update{this, [this] { update(); }};
};
