#include "codex/CodexObserver.h"

#include "l10n/Localization.h"
#include "platform/Clock.h"

#include <cmath>

namespace {

QString phaseOf(const CodexTask& task) {
    return task.lastState.value_or(task.state);
}

std::optional<LocalizedText> phaseWord(const QString& phase) {
    if (phase == QLatin1String("working"))
        return tx("进行中");
    if (phase == QLatin1String("waiting"))
        return tx("待回应");
    if (phase == QLatin1String("retrying"))
        return tx("等待重试");
    if (phase == QLatin1String("finished"))
        return tx("已完成");
    if (phase == QLatin1String("interrupted"))
        return tx("已中断");
    return std::nullopt;
}

} // namespace

bool CodexObserver::fresh() const {
    return snapshotFreshAt(Clock::shared().now());
}

bool CodexObserver::snapshotFreshAt(double now) const {
    return m_snapshot && now - m_snapshot->observedAt < kFreshSeconds;
}

std::optional<CodexBucket> CodexObserver::quota() const {
    if (!m_snapshot)
        return std::nullopt;
    auto codex = m_snapshot->limits.constFind(QStringLiteral("codex"));
    if (codex != m_snapshot->limits.constEnd())
        return *codex;
    auto legacy = m_snapshot->limits.constFind(QStringLiteral("legacy"));
    if (legacy != m_snapshot->limits.constEnd())
        return *legacy;
    return std::nullopt;
}

std::optional<CodexWindow> CodexObserver::window(double minutes) const {
    if (!m_snapshot)
        return std::nullopt;
    const double now = Clock::shared().now();
    const double limitsAt = m_snapshot->limitsObservedAt.value_or(m_snapshot->observedAt);
    if (!(now - limitsAt < kFreshSeconds))
        return std::nullopt;
    const std::optional<CodexBucket> bucket = quota();
    if (!bucket)
        return std::nullopt;
    for (const CodexWindow& candidate : bucket->windows) {
        if (candidate.durationMinutes == minutes && candidate.resetsAt > now &&
            std::isfinite(candidate.remainingPercent) && candidate.remainingPercent >= 0 &&
            candidate.remainingPercent <= 100)
            return candidate;
    }
    return std::nullopt;
}

QString CodexObserver::summary() const {
    std::optional<CodexWindow> shown = window(300);
    if (!shown)
        shown = window(10080);
    if (!shown)
        return QStringLiteral("\u2014");
    // std::round rounds halves away from zero, as the figure asks.
    return QString::number(qint64(std::round(shown->remainingPercent))) + QLatin1Char('%');
}

QString CodexObserver::workingCountText() const {
    if (!fresh() || m_error)
        return tx("任务状态待更新").displayString();
    int working = 0;
    int waiting = 0;
    int unread = 0;
    int retrying = 0;
    bool unknown = m_topicError.has_value() || m_snapshot->hasMore;
    for (const CodexTask& task : followedTasks()) {
        const QString live = liveState(task);
        if (live == QLatin1String("working"))
            ++working;
        else if (live == QLatin1String("waiting"))
            ++waiting;
        else if (live == QLatin1String("retrying"))
            ++retrying;
        else if (live == QLatin1String("unknown"))
            unknown = true;
        if (phaseOf(task) == QLatin1String("finished") && hasUnreadResult(task.id, task.turnId))
            ++unread;
    }
    return taskCountText(working, waiting, unread, unknown, retrying);
}

QString CodexObserver::taskCountText(int working, int waiting, int unread, bool unknown, int retrying) {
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

QString CodexObserver::listText(const CodexTask& task) const {
    const QString live = liveState(task);
    if (live == QLatin1String("unknown")) {
        const std::optional<LocalizedText> phase = phaseWord(phaseOf(task));
        if (phase) {
            const bool failed = m_error.has_value() || (fresh() && task.syncState == QStringLiteral("error"));
            const QString sync = failed ? tx("更新失败").displayString() : tx("状态待确认").displayString();
            return tx("上次{0} · {1}", phase->displayString(), sync).displayString();
        }
        return m_refreshing ? tx("正在同步").displayString() : tx("暂时无法同步，请刷新").displayString();
    }
    if (live == QLatin1String("retrying"))
        return tx("模型繁忙，等待重试").displayString();
    if (task.progressText && !task.progressText->trimmed().isEmpty())
        return *task.progressText;
    if (live == QLatin1String("working"))
        return tx("处理中，暂无新进展").displayString();
    if (live == QLatin1String("waiting"))
        return tx("等待你回应").displayString();
    if (live == QLatin1String("finished")) {
        if (phaseOf(task) == QLatin1String("finished") && hasUnreadResult(task.id, task.turnId))
            return tx("已完成 · 待查看").displayString();
        return tx("已完成").displayString();
    }
    if (live == QLatin1String("interrupted"))
        return tx("本轮已中断").displayString();
    return tx("暂时无法同步，请刷新").displayString();
}
