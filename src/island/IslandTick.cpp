/*
 * Drives the island's upkeep from a repeating timer that stops itself once nothing changes. Events
 * and noted changes only start the timer; each tick lets the work object handle a drag first, then
 * compares the windows, the preview and the change count with the state stored after the last
 * placing, and tells the work object whether to place again. It holds references, so the work
 * object, windows and preview must outlive its ticks.
 */
#include "island/IslandTick.h"

#include "content/ResultPreview.h"
#include "content/ResultPreviewPanel.h"
#include "island/MarlunePanel.h"
#include "ui/PassiveNoticePanel.h"

#include <QEvent>

IslandTick::IslandTick(IslandTickWork& work, const IslandWindowSet& windows, const ResultPreview& preview,
                       QObject* parent)
    : QObject(parent), m_work(work), m_windows(windows), m_preview(preview) {
    connect(&m_timer, &QTimer::timeout, this, &IslandTick::run);
    m_timer.start(kTickMs);
}

void IslandTick::run() {
    if (m_work.startTick()) {
        // An empty value differs from any inputs, so the first tick after the drag places
        // everything.
        m_settled.reset();
        return;
    }
    // Nothing the placement reads changed since a tick placed everything: only what runs on time is due, and
    // the tick after a change does the rest.
    const bool changed = m_settled != inputs();
    const bool dueOnTime = m_work.finishTick(changed);
    if (changed) {
        ++m_placingTicks;
        // Read again because placing may itself move windows; keeping the earlier values would
        // make the next tick see a change.
        m_settled = inputs();
    } else if (!dueOnTime) {
        m_timer.stop();
    }
}

void IslandTick::wake() {
    // Starting a running QTimer restarts its interval, so frequent wakes would keep putting the
    // tick off.
    if (!m_timer.isActive())
        m_timer.start(kTickMs);
}

void IslandTick::noteChange() {
    ++m_changes;
    wake();
}

void IslandTick::watchFrame(QWidget* window) {
    if (window)
        window->installEventFilter(this);
}

bool IslandTick::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // Does not raise the change count: the tick compares geometry itself, so a move it caused
        // forces no further placing.
        wake();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

IslandTick::Inputs IslandTick::inputs() const {
    Inputs in;
    in.changes = m_changes;
    in.shown = m_windows.shown;
    in.panel = m_windows.panel->geometry();
    in.header = m_windows.header->geometry();
    in.rail = m_windows.rail->geometry();
    in.notice = m_windows.completionPanel->geometry();
    // The two content widgets may be null and then count as an empty rectangle; the four windows
    // above must exist before a tick compares.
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
