/*
 * Announces finished tasks in a small panel. Signals from the observer lead through schedule to
 * update, which compares the ready reminders with those already announced and hides the panel,
 * leaves it alone or shows it with a new expiry. The expiry ends in endOnTime, while open goes to
 * the task and dismisses its reminder.
 */
#include "island/IslandCompletionNotice.h"

#include "codex/CodexObserver.h"
#include "island/CompletionNoticeView.h"
#include "island/IslandPlacement.h"
#include "island/MarlunePanelState.h"
#include "platform/Clock.h"
#include "ui/PassiveNoticePanel.h"

#include <QPointer>
#include <QVBoxLayout>

IslandCompletionNotice::IslandCompletionNotice(CodexObserver& codex, MarlunePanelState& state,
                                               IslandPlacement& placement, const IslandWindowSet& windows,
                                               QObject* parent)
    : QObject(parent), m_codex(codex), m_state(state), m_placement(placement), m_windows(windows) {
    // The view is a child of the panel, not of this object, so a callback may come after this
    // object is gone; the guard then makes it do nothing.
    const QPointer<IslandCompletionNotice> self(this);
    m_view = new CompletionNoticeView(
        codex, [self] { self ? self->open() : void(); }, [self] { self ? self->hide() : void(); },
        windows.completionPanel);
    (new QVBoxLayout(windows.completionPanel))->setContentsMargins(0, 0, 0, 0);
    windows.completionPanel->layout()->addWidget(m_view);

    // Every change the observer publishes, once the change is complete.
    for (auto signal : {&CodexObserver::snapshotChanged, &CodexObserver::errorChanged})
        connect(&codex, signal, this, &IslandCompletionNotice::schedule);
    for (auto signal : {&CodexReminders::pendingCompletionsChanged, &CodexReminders::remindersChanged})
        connect(&codex.completions(), signal, this, &IslandCompletionNotice::schedule);
}

void IslandCompletionNotice::schedule() {
    m_update.request();
}

void IslandCompletionNotice::update() {
    const QList<CodexCompletionReminder> pending = m_codex.completions().pendingCompletions();
    // Reminders no longer pending are forgotten: announced {A, B} with pending {B, C} leaves {B}.
    // Should A return, it is announced again.
    m_announced.intersect(QSet<CodexCompletionReminder>(pending.cbegin(), pending.cend()));
    const QList<CodexCompletionReminder> readyList = m_codex.completions().readyCompletions();
    const QSet<CodexCompletionReminder> ready(readyList.cbegin(), readyList.cend());
    // Nothing joins m_announced here, so a reminder that became ready while the island was hidden
    // can still be announced later.
    if (!m_windows.shown || ready.isEmpty()) {
        hide();
        return;
    }
    // True only if every ready reminder was announced: with {A} announced and {A, B} ready, the
    // notice shows again.
    if (m_announced.contains(ready))
        return;
    m_announced.unite(ready);
    m_placement.positionCompletionNotice();
    IslandPlacement::orderFront(m_windows.completionPanel);
    m_expiry = Clock::shared().monotonic() + kSeconds;
    emit timed();
}

void IslandCompletionNotice::hide() {
    // m_announced stays as it is, so a dismissed notice does not come back for the same reminders.
    m_expiry.reset();
    m_windows.completionPanel->hide();
}

void IslandCompletionNotice::endOnTime() {
    if (m_expiry && Clock::shared().monotonic() >= *m_expiry)
        hide();
}

bool IslandCompletionNotice::openable() const {
    const IslandVoice* voice = m_windows.voice;
    return !voice || !voice->busy();
}

void IslandCompletionNotice::followVoice() {
    m_view->setOpenable(openable());
}

void IslandCompletionNotice::open() {
    if (!openable())
        return;
    const QList<CodexCompletionReminder> ready = m_codex.completions().readyCompletions();
    if (ready.isEmpty())
        return;
    // The reminder and the task list are local copies, which stay valid while the calls below
    // change the state and the reminders.
    const CodexCompletionReminder first = ready.first();
    const QList<CodexTask> tasks = m_codex.tasks();
    const auto task =
        std::find_if(tasks.cbegin(), tasks.cend(), [&](const CodexTask& t) { return t.id == first.id; });
    if (task == tasks.cend())
        return; // the reminder stays pending
    m_state.openTopic(*task);
    m_codex.completions().dismissCompletion(first);
    hide();
}
