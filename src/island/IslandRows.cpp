#include "island/IslandRows.h"

#include "codex/CodexObserver.h"
#include "codex/CodexTaskState.h"
#include "content/ReplyMarkdown.h"
#include "reply/TaskStatus.h"

#include <algorithm>

namespace TaskRows {

QString title(const CodexTask& task, const QList<SessionLink>& links) {
    for (const SessionLink& link : links) {
        if (link.id == task.id)
            return link.label + QStringLiteral(" \u00B7 ") + task.name;
    }
    return task.name;
}

QString status(const QString& listText) {
    return ReplyMarkdown::contentReferences(ReplyMarkdown::withoutMemoryCitations(listText), false);
}

QString compactStatus(const QString& status) {
    QString line = status;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

bool hasTextDraft(const QMap<QString, ReplyDraft>& drafts, const QString& threadID) {
    const auto it = drafts.constFind(threadID);
    return it != drafts.constEnd() && !it->text.isEmpty();
}

bool hasAnyDraft(const QMap<QString, ReplyDraft>& drafts, const QString& threadID) {
    const auto it = drafts.constFind(threadID);
    return it != drafts.constEnd() && (!it->text.isEmpty() || it->attachmentCount() > 0);
}

QString shownState(const CodexTask& task, const CodexObserver& codex) {
    if (codex.error() || !codex.fresh() || task.syncState)
        return QStringLiteral("unknown");
    if (codex.turnReadings().failure(task))
        return QStringLiteral("failed");
    return task.state.word();
}

bool unread(const CodexTask& task, const CodexObserver& codex) {
    return task.lastState.value_or(task.state).parsed() == CodexTaskState::Finished &&
           task.state.parsed() != CodexTaskState::Waiting &&
           codex.completions().hasUnreadResult(task.id, task.turnId);
}

LocalizedText unconfirmedNote(const QList<CodexTask>& tasks, const CodexObserver& codex) {
    // An error makes every row unknown for its own reason, which the island says elsewhere.
    if (codex.error())
        return {};
    const bool unconfirmed = std::any_of(tasks.cbegin(), tasks.cend(), [](const CodexTask& task) {
        return task.syncState == QLatin1String("stored");
    });
    if (!unconfirmed)
        return {};
    return tx(
        "Codex 后台服务未运行，会话状态暂无法确认。在会话页点“在 Codex 中打开”，或在“状态与更新”中点“打开 Codex”，即可启动。");
}

} // namespace TaskRows

namespace SessionBrowser {

bool newerFirst(const CodexTask& a, const CodexTask& b) {
    const double ca = a.createdAt.value_or(0);
    const double cb = b.createdAt.value_or(0);
    if (ca != cb)
        return ca > cb;
    return a.id > b.id;
}

QList<CodexTask> rows(const QList<CodexTask>& pages, const QList<CodexTask>& snapshot, const QString& query) {
    QList<CodexTask> result;
    result.reserve(pages.size());
    for (const CodexTask& task : pages) {
        const auto live = std::find_if(snapshot.cbegin(), snapshot.cend(),
                                       [&](const CodexTask& t) { return t.id == task.id; });
        const CodexTask& shown = live != snapshot.cend() ? *live : task;
        if (query.isEmpty() || shown.name.contains(query, Qt::CaseInsensitive))
            result.append(shown);
    }
    std::stable_sort(result.begin(), result.end(), newerFirst);
    return result;
}

QString readKey(const QString& projectID, const QString& query) {
    return projectID + QChar(u'\0') + query;
}

} // namespace SessionBrowser

namespace RailFigures {

double recentListHeight(int rows, double railMaximumHeight) {
    return recentListHeightFor(rows * (kRowHeight + kRowSpacing) - kRowSpacing, railMaximumHeight);
}

double recentListHeightFor(double rowsHeight, double railMaximumHeight) {
    return std::min({rowsHeight, 444.0, std::max(railMaximumHeight - 60, 60.0)});
}

double projectListMaximumHeight(double railMaximumHeight) {
    return std::min(std::max(railMaximumHeight - 60, 60.0), 360.0);
}

} // namespace RailFigures

namespace FollowedTopic {

Icon icon(const QString& state, bool unread) {
    if (CodexTaskStates::parse(state) == CodexTaskState::Finished)
        return unread ? Icon{QStringLiteral("doc-text"), Tone::Blue}
                      : Icon{QStringLiteral("checkmark-circle"), Tone::Teal};
    const std::optional<QString> symbol = TaskStatus::symbol(state, unread);
    const Tone tone =
        CodexTaskStates::parse(state) == CodexTaskState::Waiting ? Tone::Orange : Tone::Secondary;
    return {symbol.value_or(QStringLiteral("questionmark-circle")), tone};
}

LocalizedText statusText(const QString& state, bool unread) {
    if (CodexTaskStates::parse(state) == CodexTaskState::Finished && !unread)
        return tx("已完成");
    return TaskStatus::label(state);
}

QString accessibilityStatus(const QString& state, bool unread, bool selected, bool hasDraft) {
    QString text;
    if (selected)
        text += tx("已选中，").displayString();
    text += statusText(state, unread).displayString();
    if (hasDraft)
        text += tx("，有草稿").displayString();
    return text;
}

} // namespace FollowedTopic
