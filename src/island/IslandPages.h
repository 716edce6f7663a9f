#pragma once

class MarlunePanelState;

// Which page the expanded panel shows and which of its lines, as functions of the panel state.
namespace IslandPages {

// In precedence order: quick settings over the composer and the task page (either only without the quota
// page), the quota page, the project session browser, the idle row.
enum class Page { QuickSettings, Composer, Task, Quota, Browser, Idle };
Page page(const MarlunePanelState& state);

// The status-icon warning and the update reminder: everywhere but the quota page.
bool showsNotices(const MarlunePanelState& state);
// The followed-topic error line: not on the quota page, quick settings or the composer.
bool showsTopicError(const MarlunePanelState& state);
// The error line: not on quick settings, the composer or an open task page (it shows on the quota page).
bool showsError(const MarlunePanelState& state);
// The music row: not on the quota page, quick settings, the composer or a task page.
bool showsMusic(const MarlunePanelState& state);
// The topic rail above the body, and the rail beside it in a single window.
bool showsStackedRail(const MarlunePanelState& state);
bool showsSideRail(const MarlunePanelState& state, bool isolatedBody);
// The task page's reading height: max(120, min(H − topicOffset − 300, 400)), H the available height.
double readingLimit(const MarlunePanelState& state);

} // namespace IslandPages
