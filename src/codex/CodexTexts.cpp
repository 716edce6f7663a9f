/*
 * Turns snapshots, counts and thread states into the short texts and the quota figure the
 * interface shows. For the figure, quota() picks a bucket, window() accepts or rejects its windows
 * and summary() formats the first that passes. Thread texts weigh the live state against the last
 * known one. Nothing is stored, and the time comes in as an argument.
 */
#include "codex/CodexTexts.h"

#include "codex/CodexTaskSource.h"
#include "codex/CodexTaskState.h"
#include "l10n/Localization.h"

#include <cmath>

namespace {

// The last known state wins where the record has one, so a thread whose current state is unknown
// can still be described by its last phase.
CodexTaskState phaseOf(const CodexTask& task) {
    return task.lastState.value_or(task.state).parsed();
}

std::optional<LocalizedText> phaseWord(const CodexTask& task) {
    switch (phaseOf(task)) {
    case CodexTaskState::Working:
        return tx("进行中");
    case CodexTaskState::Waiting:
        return tx("待回应");
    case CodexTaskState::Retrying:
        return tx("等待重试");
    case CodexTaskState::Finished:
        return tx("已完成");
    case CodexTaskState::Interrupted:
        // The bridge marks a failed last turn, which it words as an interrupted one.
        return task.failureReason ? tx("失败") : tx("已中断");
    // Unknown and Other have no phase to name; listText() then shows a plain sync message instead.
    default:
        return std::nullopt;
    }
}

} // namespace

namespace CodexTexts {

std::optional<CodexBucket> quota(const CodexSnapshot& snapshot) {
    auto codex = snapshot.limits.constFind(QStringLiteral("codex"));
    if (codex != snapshot.limits.constEnd())
        return *codex;
    auto legacy = snapshot.limits.constFind(QStringLiteral("legacy"));
    if (legacy != snapshot.limits.constEnd())
        return *legacy;
    return std::nullopt;
}

std::optional<CodexWindow> window(const CodexSnapshot& snapshot, double minutes, double now, bool held) {
    // The limits can carry a reading time of their own; the snapshot's time stands in when they
    // don't.
    const double limitsAt = snapshot.limitsObservedAt.value_or(snapshot.observedAt);
    // An age of 119 s passes and one of 120 s does not. Written as a negated "less than", the test
    // also rejects an age that is not a number.
    if (!held && !(now - limitsAt < kCodexFreshSeconds))
        return std::nullopt;
    const std::optional<CodexBucket> bucket = quota(snapshot);
    if (!bucket)
        return std::nullopt;
    for (const CodexWindow& candidate : bucket->windows) {
        // held lifts only the age check above. A window past its reset is still dropped, since its
        // percentage belongs to a period that is over.
        if (candidate.durationMinutes == minutes && candidate.resetsAt > now &&
            std::isfinite(candidate.remainingPercent) && candidate.remainingPercent >= 0 &&
            candidate.remainingPercent <= 100)
            return candidate;
    }
    return std::nullopt;
}

QString summary(const std::optional<CodexSnapshot>& snapshot, double now, bool held) {
    std::optional<CodexWindow> shown;
    if (snapshot) {
        // 300 minutes are five hours and 10080 are 7 × 24 × 60, a week. The weekly window is tried
        // only when no five-hour one passes, and 99.6 left shows as 100%.
        shown = window(*snapshot, 300, now, held);
        if (!shown)
            shown = window(*snapshot, 10080, now, held);
    }
    if (!shown)
        return QStringLiteral("\u2014");
    // std::round rounds halves away from zero, as the figure asks.
    return QString::number(qint64(std::round(shown->remainingPercent))) + QLatin1Char('%');
}

// Only the first count above zero is told: one waiting and three working threads read as one
// waiting. unknown matters only when all four counts are zero.
QString taskCountText(int working, int waiting, int unread, bool unknown, int retrying) {
    if (waiting > 0)
        return tx("{0} 个任务待回应", waiting).displayString();
    if (working > 0)
        return tx("{0} 个任务进行中", working).displayString();
    if (retrying > 0)
        return tx("{0} 个任务待重试", retrying).displayString();
    if (unread > 0)
        return tx("{0} 个完成提醒", unread).displayString();
    if (unknown)
        return tx("任务状态待确认").displayString();
    return tx("暂无进行中任务").displayString();
}

QString listText(const CodexTask& task, CodexTaskState state, bool updateFailed, bool refreshing,
                 bool unread) {
    // Handled before the progress text, so that old progress is not shown as current. A thread
    // last seen finished, with updateFailed set, reads "上次已完成 · 更新失败".
    if (state == CodexTaskState::Unknown) {
        const std::optional<LocalizedText> phase = phaseWord(task);
        if (phase) {
            const QString sync =
                updateFailed ? tx("更新失败").displayString() : tx("状态待确认").displayString();
            return tx("上次{0} · {1}", phase->displayString(), sync).displayString();
        }
        return refreshing ? tx("正在同步").displayString() : tx("暂时无法同步，请刷新").displayString();
    }
    // Also ahead of the progress text, which would otherwise hide that the thread is waiting to
    // retry.
    if (state == CodexTaskState::Retrying)
        return tx("模型繁忙，等待重试").displayString();
    // Progress text wins over the fixed wording of the remaining states, finished and interrupted
    // included. Blank text counts as none; other text is returned untrimmed.
    if (task.progressText && !task.progressText->trimmed().isEmpty())
        return *task.progressText;
    if (state == CodexTaskState::Working)
        return tx("处理中，暂无新进展").displayString();
    if (state == CodexTaskState::Waiting)
        return tx("等待你回应").displayString();
    if (state == CodexTaskState::Finished) {
        // The unread note needs the last known state to be finished as well, not just the live
        // state passed in.
        if (phaseOf(task) == CodexTaskState::Finished && unread)
            return tx("已完成 · 待查看").displayString();
        return tx("已完成").displayString();
    }
    if (state == CodexTaskState::Interrupted)
        return tx("本轮已中断").displayString();
    // Reached only by Other without progress text.
    return tx("暂时无法同步，请刷新").displayString();
}

} // namespace CodexTexts
