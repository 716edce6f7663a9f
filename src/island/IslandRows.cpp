/*
 * Turns task records and states into what the island's lists show. The browser's rows merge
 * fetched pages with the live snapshot, then filter and sort; the height functions bound the
 * rail's lists by its room; the topic functions map a state and its unread flag to icon and
 * wording. Nothing is kept between calls.
 */
#include "island/IslandRows.h"

#include <algorithm>

namespace SessionBrowser {

bool newerFirst(const CodexTask& a, const CodexTask& b) {
    const double ca = a.createdAt.value_or(0);
    const double cb = b.createdAt.value_or(0);
    if (ca != cb)
        return ca > cb;
    // Equal times fall back to the id, so such rows do not swap places between reads.
    return a.id > b.id;
}

QList<CodexTask> rows(const QList<CodexTask>& pages, const QList<CodexTask>& snapshot, const QString& query) {
    QList<CodexTask> result;
    result.reserve(pages.size());
    for (const CodexTask& task : pages) {
        const auto live = std::find_if(snapshot.cbegin(), snapshot.cend(),
                                       [&](const CodexTask& t) { return t.id == task.id; });
        // The filter and the sort below see the snapshot's name and creation time where it has the
        // task; snapshot tasks absent from the pages are not added.
        const CodexTask& shown = live != snapshot.cend() ? *live : task;
        if (query.isEmpty() || shown.name.contains(query, Qt::CaseInsensitive))
            result.append(shown);
    }
    std::stable_sort(result.begin(), result.end(), newerFirst);
    return result;
}

QString readKey(const QString& projectID, const QString& query) {
    // The separator keeps project "a" with query "bc" apart from "ab" with "c".
    return projectID + QChar(u'\0') + query;
}

} // namespace SessionBrowser

namespace RailFigures {

double recentListHeight(int rows, double railMaximumHeight) {
    // The last row has no spacing after it: 3 rows give 3 * 64 - 4 = 188.
    return recentListHeightFor(rows * (kRowHeight + kRowSpacing) - kRowSpacing, railMaximumHeight);
}

double recentListHeightFor(double rowsHeight, double railMaximumHeight) {
    // With a rail maximum of 400, seven rows (444) are cut to 340; below 120 the room stays at 60,
    // one standard row.
    return std::min({rowsHeight, 444.0, std::max(railMaximumHeight - 60, 60.0)});
}

double projectListMaximumHeight(double railMaximumHeight) {
    return std::min(std::max(railMaximumHeight - 60, 60.0), 360.0);
}

} // namespace RailFigures

namespace FollowedTopic {

Icon icon(TaskStatus::State state, bool unread) {
    if (state == TaskStatus::State::Finished)
        return unread ? Icon{QStringLiteral("doc-text"), Tone::Blue}
                      : Icon{QStringLiteral("checkmark-circle"), Tone::Teal};
    const std::optional<QString> symbol = TaskStatus::symbol(state, unread);
    const Tone tone = state == TaskStatus::State::Waiting ? Tone::Orange : Tone::Secondary;
    return {symbol.value_or(QStringLiteral("questionmark-circle")), tone};
}

LocalizedText statusText(TaskStatus::State state, bool unread) {
    if (state == TaskStatus::State::Finished && !unread)
        return tx("已完成");
    return TaskStatus::label(state);
}

QString accessibilityStatus(TaskStatus::State state, bool unread, bool selected, bool hasDraft) {
    QString text;
    if (selected)
        text += tx("已选中，").displayString();
    text += statusText(state, unread).displayString();
    if (hasDraft)
        text += tx("，有草稿").displayString();
    return text;
}

} // namespace FollowedTopic
