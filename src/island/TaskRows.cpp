/*
 * Derives the texts and marks of a session row from the task, the links, the drafts and the
 * observer. The functions keep no state and change nothing they are given, so callers can run them
 * on every render. An empty LocalizedText stands for no note.
 */
#include "island/TaskRows.h"

#include "codex/CodexObserver.h"
#include "codex/CodexTaskState.h"
#include "content/ReplyMarkdown.h"

#include <algorithm>

namespace TaskRows {

QString title(const CodexTask& task, const QList<SessionLink>& links) {
    // The first link with the task's id wins; a later one for the same id is ignored.
    for (const SessionLink& link : links) {
        if (link.id == task.id)
            return link.label + QStringLiteral(" \u00B7 ") + task.name;
    }
    return task.name;
}

QString status(const QString& listText) {
    // Memory citations are taken out first, so the second step works on text that no longer holds
    // them.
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

bool unread(const CodexTask& task, const CodexObserver& codex) {
    // lastState, when set, replaces state in the finished test, while the waiting test uses the
    // current state. With lastState Finished and state Waiting the answer is false, whatever the
    // stores hold.
    return task.lastState.value_or(task.state).parsed() == CodexTaskState::Finished &&
           task.state.parsed() != CodexTaskState::Waiting &&
           codex.completions().hasUnreadResult(task.id, task.turnId);
}

LocalizedText unconfirmedNote(const QList<CodexTask>& tasks, const CodexObserver& codex) {
    // An error makes every row unknown for its own reason, which the island says elsewhere.
    if (codex.error())
        return {};
    // One task with sync state "stored" is enough for the note; an empty list gives none.
    const bool unconfirmed = std::any_of(tasks.cbegin(), tasks.cend(), [](const CodexTask& task) {
        return task.syncState == QLatin1String("stored");
    });
    if (!unconfirmed)
        return {};
    return tx(
        "Codex 后台服务未运行，会话状态暂无法确认。在会话页点“在 Codex 中打开”，或在“状态与更新”中点“打开 Codex”，即可启动。");
}

} // namespace TaskRows
