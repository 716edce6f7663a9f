/*
 * Holds what the island's panel shows and the sizes it was given, and derives the window's
 * measures from them on each call. The setters go through assign(), which stays silent when
 * nothing changed and otherwise emits at once. The navigation methods are therefore sequences in
 * which listeners see each step, and their order matters: page flags are set before the panel
 * expands, so that whoever hears of the opening finds the right page.
 */
#include "island/MarlunePanelState.h"

#include "codex/CodexObserver.h"
#include "platform/Defaults.h"
#include "reply/TaskReplyReader.h"
#include "ui/IslandSettings.h"

#include <algorithm>

// makeReader() runs inside this list and uses m_codex, so m_codex must be declared before
// m_replyReader.
MarlunePanelState::MarlunePanelState(Defaults& defaults, CodexObserver& codex, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_codex(codex), m_replyReader(makeReader()),
      m_wideDetail(Setting::wideConversationDetail.value(defaults)) {
}

std::shared_ptr<TaskReplyReader> MarlunePanelState::makeReader() const {
    return std::make_shared<TaskReplyReader>(m_codex.threadReads());
}

template <typename T>
void MarlunePanelState::assign(T& field, const T& value, void (MarlunePanelState::*signal)()) {
    // An equal value ends here, which stops a listener that sets the same value again from
    // looping. Doubles are compared exactly, so even a tiny difference in a height is announced.
    if (field == value)
        return;
    field = value;
    // The specific signal goes out before changed(), so views that build on it are ready when the
    // general one arrives.
    if (signal)
        emit(this->*signal)();
    emit changed();
}

void MarlunePanelState::setFloating(bool value) {
    assign(m_floating, value);
}
void MarlunePanelState::setFloatingHeaderSize(QSizeF value) {
    assign(m_floatingHeaderSize, value);
}
void MarlunePanelState::setFloatingViewportHeight(double value) {
    assign(m_floatingViewportHeight, value);
}
void MarlunePanelState::setFloatingRailHeight(double value) {
    assign(m_floatingRailHeight, value);
}
void MarlunePanelState::setExpanded(bool value) {
    assign(m_expanded, value, &MarlunePanelState::expandedChanged);
}
void MarlunePanelState::setQuotaExpanded(bool value) {
    assign(m_quotaExpanded, value, &MarlunePanelState::quotaExpandedChanged);
}
void MarlunePanelState::setQuickSettingsExpanded(bool value) {
    assign(m_quickSettingsExpanded, value, &MarlunePanelState::quickSettingsExpandedChanged);
}
void MarlunePanelState::setBrowsingTasks(bool value) {
    assign(m_browsingTasks, value);
}
void MarlunePanelState::setProjectRail(bool value) {
    assign(m_projectRail, value, &MarlunePanelState::projectRailChanged);
}
void MarlunePanelState::setProjectID(const QString& value) {
    assign(m_projectID, value);
}
void MarlunePanelState::setCreatingChat(bool value) {
    assign(m_creatingChat, value);
}
void MarlunePanelState::setTopBandHeight(double value) {
    assign(m_topBandHeight, value);
}
void MarlunePanelState::setGreeting(bool value) {
    assign(m_greeting, value);
}
void MarlunePanelState::setContentHeight(double value) {
    assign(m_contentHeight, value);
}
void MarlunePanelState::setDetailMinimumHeight(double value) {
    assign(m_detailMinimumHeight, value);
}
void MarlunePanelState::setTopicHeight(double value) {
    assign(m_topicHeight, value, &MarlunePanelState::topicHeightChanged);
}
void MarlunePanelState::setAvailableSize(QSizeF value) {
    assign(m_availableSize, value);
}

// A record with the same id but other contents is still announced and keeps its reader. Another
// id, or going to or from no task, renews the reader.
void MarlunePanelState::setReplyTask(const std::optional<CodexTask>& task) {
    const std::optional<QString> oldID = m_replyTask ? std::optional<QString>(m_replyTask->id) : std::nullopt;
    const std::optional<QString> newID = task ? std::optional<QString>(task->id) : std::nullopt;
    // The new reader is in place before anyone hears of the new task: a page built on the change must not
    // get the previous task's reader. The old one may still be reading; its page and the reconnect stop it.
    const bool renew = oldID != newID;
    if (renew)
        m_replyReader = makeReader();
    assign(m_replyTask, task, &MarlunePanelState::replyTaskChanged);
    if (renew)
        emit replyReaderRenewed();
}

// Listeners hear of the new width before it is stored, and the setting is written even when the
// value is unchanged.
void MarlunePanelState::setWideDetail(bool value) {
    assign(m_wideDetail, value);
    Setting::wideConversationDetail.set(value, m_defaults);
}

// Closes the panel only when it already shows the page asked for. From the open task page,
// toggle(true) changes to the quota page and a second toggle(true) closes it.
void MarlunePanelState::toggle(bool quota) {
    if (!m_expanded || m_quickSettingsExpanded || quota != m_quotaExpanded) {
        setQuickSettingsExpanded(false);
        setQuotaExpanded(quota);
        setExpanded(true);
    } else {
        setExpanded(false);
    }
}

void MarlunePanelState::toggleQuickSettings() {
    if (m_expanded && m_quickSettingsExpanded)
        setExpanded(false);
    else
        showQuickSettings();
}

void MarlunePanelState::showQuickSettings() {
    // Quota is cleared first, so the two pages are not both marked as open in between.
    setQuotaExpanded(false);
    setQuickSettingsExpanded(true);
    setExpanded(true);
}

// The minimum height must be taken before browsing is switched off below. Coming from a task
// browser 640 high, the detail keeps at least 640; from elsewhere the minimum is 0.
void MarlunePanelState::openTopic(CodexTask task) {
    // The dictation's topic-switch lock and the commit of an unfinished input-method composition in the
    // reply editor join here with the dictation controller and the task page. The task is a copy: each
    // change below re-renders the views, which may drop the record a caller held.
    setDetailMinimumHeight(m_browsingTasks ? m_contentHeight : 0);
    m_codex.followedTopics().followTask(task);
    setCreatingChat(false);
    setBrowsingTasks(false);
    setQuickSettingsExpanded(false);
    setQuotaExpanded(false);
    // Set after the other pages are cleared, so listeners to replyTaskChanged already find
    // detailSelected() true.
    setReplyTask(task);
    setExpanded(true);
}

// The id is a copy because the first setter already notifies listeners, which may change its
// source. The panel is not expanded here; that is left to the caller.
void MarlunePanelState::browseProject(QString id) {
    setProjectRail(true);
    setProjectID(id);
    setCreatingChat(false);
    setBrowsingTasks(true);
    setReplyTask(std::nullopt);
    setQuickSettingsExpanded(false);
    setQuotaExpanded(false);
    setDetailMinimumHeight(0);
}

void MarlunePanelState::beginChat() {
    setQuickSettingsExpanded(false);
    setQuotaExpanded(false);
    setDetailMinimumHeight(0);
    // Set before browsing ends and the task goes, so no step in between selects the old task's
    // detail.
    setCreatingChat(true);
    setBrowsingTasks(false);
    setReplyTask(std::nullopt);
}

// This does not look at m_expanded, so it can be true while the panel is collapsed.
bool MarlunePanelState::detailSelected() const {
    return !m_quotaExpanded && !m_quickSettingsExpanded && !m_creatingChat && m_replyTask.has_value();
}

double MarlunePanelState::bodyWidth() const {
    const double w = pageOverlay() ? 500 : (m_wideDetail ? 832 : 500);
    return std::min(m_availableSize.width(), w);
}

bool MarlunePanelState::showsTopics() const {
    return m_expanded && !pageOverlay();
}

// A floating body needs room for one rail of 217. In island mode the body is centred, so the same
// room is needed on both sides, 434. A body of 832 with 1200 available stacks in island mode
// (1266) but not when floating (1049).
bool MarlunePanelState::stacksTopics() const {
    return bodyWidth() + (m_floating ? 217 : 434) > m_availableSize.width();
}

double MarlunePanelState::sideRailWidth() const {
    return (pageOverlay() || stacksTopics()) ? 0 : 217;
}

// Counterpart of sideRailWidth(): the rail takes either width or height, and under a page overlay
// neither. Stacked topics 200 high push the body down by 212.
double MarlunePanelState::topicOffset() const {
    return (pageOverlay() || !stacksTopics()) ? 0 : m_topicHeight + 12;
}

double MarlunePanelState::railMaximumHeight() const {
    if (m_floating)
        return std::min(m_floatingViewportHeight, m_floatingRailHeight);
    // The 12 is the gap below the top band. A height of 900 with a band of 40 leaves 848, and a
    // very small screen still gives 1.
    return std::max(m_availableSize.height() - m_topBandHeight - 12, 1.0);
}

QSizeF MarlunePanelState::windowSize() const {
    if (!m_floating)
        return {std::min(m_availableSize.width(), 1334.0), m_availableSize.height()};
    // Stacked heights add up, while side by side the taller one counts: content of 300 beside
    // topics of 450 gives 450. The viewport limit is applied last, so a viewport of 400 cuts that
    // to 400.
    const double h = stacksTopics() ? m_contentHeight + topicOffset()
                                    : std::max(m_contentHeight, pageOverlay() ? 0.0 : m_topicHeight);
    return {bodyWidth() + sideRailWidth(), std::min(m_floatingViewportHeight, std::max(1.0, h))};
}
