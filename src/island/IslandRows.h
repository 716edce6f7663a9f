#pragma once

#include "codex/CodexRecords.h"
#include "l10n/Localization.h"
#include "reply/TaskStatus.h"

#include <QList>
#include <QString>

namespace SessionBrowser {

// Newest first: by creation time (absent counting as 0) descending, then by id descending. A strict weak
// order, so the sort is well defined whatever the pages hold.
bool newerFirst(const CodexTask& a, const CodexTask& b);
// The rows of a project's pages: each thread the snapshot also lists taken from the snapshot, those whose
// name contains the query (case-insensitively; the query as typed) kept, newest first.
QList<CodexTask> rows(const QList<CodexTask>& pages, const QList<CodexTask>& snapshot, const QString& query);
// What the debounced first-page read is keyed by: the project, U+0000 and the query as typed.
QString readKey(const QString& projectID, const QString& query);
// How long typing must pause before the first page is read.
inline constexpr int kDebounceMs = 200;
inline constexpr int kListMaximumHeight = 330;

} // namespace SessionBrowser

namespace RailFigures {

inline constexpr double kRowHeight = 60;
inline constexpr double kRowSpacing = 4;
// The recent list: exactly n rows high, at most 444 and at most the rail's room less the switch.
double recentListHeight(int rows, double railMaximumHeight);
// The same for rows as they are laid out: a name on two lines in a tall font makes a row taller than 60,
// and a list sized for 60 would cut its last row.
double recentListHeightFor(double rowsHeight, double railMaximumHeight);
// The project list scrolls within this height.
double projectListMaximumHeight(double railMaximumHeight);

} // namespace RailFigures

namespace FollowedTopic {

enum class Tone { Secondary, Blue, Teal, Orange };
struct Icon {
    QString symbol;
    Tone tone = Tone::Secondary;
    bool operator==(const Icon&) const = default;
};
Icon icon(TaskStatus::State state, bool unread);
// "已完成" for a finished result already seen; else the state's sentence.
LocalizedText statusText(TaskStatus::State state, bool unread);
// "已选中，", the status text and "，有草稿", the first and last only where they hold.
QString accessibilityStatus(TaskStatus::State state, bool unread, bool selected, bool hasDraft);

} // namespace FollowedTopic
