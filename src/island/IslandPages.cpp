/*
 * Derives what the expanded panel shows from the panel state's flags alone; nothing is stored
 * here, so the answers are as current as the state passed in.
 */
#include "island/IslandPages.h"

#include "island/MarlunePanelState.h"

#include <algorithm>

namespace IslandPages {

Page page(const MarlunePanelState& s) {
    if (s.quickSettingsExpanded())
        return Page::QuickSettings;
    // An open quota page wins over the composer and the task page: with creatingChat() and
    // quotaExpanded() both set, both tests fail and the quota page is returned below.
    if (s.creatingChat() && !s.quotaExpanded())
        return Page::Composer;
    if (s.replyTask() && !s.quotaExpanded())
        return Page::Task;
    if (s.quotaExpanded())
        return Page::Quota;
    return s.browsingTasks() ? Page::Browser : Page::Idle;
}

bool showsNotices(const MarlunePanelState& s) {
    return !s.quotaExpanded();
}

bool showsTopicError(const MarlunePanelState& s) {
    return !s.quotaExpanded() && !s.quickSettingsExpanded() && !s.creatingChat();
}

bool showsError(const MarlunePanelState& s) {
    // A selected task hides the line only while the panel is expanded; collapsed, the selection
    // does not count.
    return !s.quickSettingsExpanded() && !s.creatingChat() && !(s.expanded() && s.detailSelected());
}

bool showsMusic(const MarlunePanelState& s) {
    return !s.quotaExpanded() && !s.quickSettingsExpanded() && !s.creatingChat() && !s.replyTask();
}

bool showsStackedRail(const MarlunePanelState& s) {
    return !s.quotaExpanded() && !s.quickSettingsExpanded() && s.stacksTopics();
}

bool showsSideRail(const MarlunePanelState& s, bool isolatedBody) {
    return !isolatedBody && !s.quotaExpanded() && !s.quickSettingsExpanded() && !s.stacksTopics();
}

double readingLimit(const MarlunePanelState& s) {
    // With no topic offset, a height of 900 gives 600, cut to 400; 600 gives 300; 350 gives 50,
    // raised to 120.
    return std::max(120.0, std::min(s.availableSize().height() - s.topicOffset() - 300, 400.0));
}

} // namespace IslandPages
