#include "reply/TaskStatus.h"

#include "codex/CodexTaskState.h"

namespace TaskStatus {

LocalizedText label(const QString& state) {
    switch (CodexTaskStates::parse(state)) {
    case CodexTaskState::Working:
        return tx("正在处理");
    case CodexTaskState::Retrying:
        return tx("模型繁忙，等待重试");
    case CodexTaskState::Finished:
        return tx("有新结果");
    case CodexTaskState::Waiting:
        return tx("待回应");
    case CodexTaskState::Interrupted:
        return tx("本轮已中断，展开查看");
    default:
        break;
    }
    // The page's own words beside Codex's.
    if (state == QLatin1String("failed"))
        return tx("本轮失败，展开查看");
    if (state == QLatin1String("error"))
        return tx("更新失败，展开查看");
    return tx("状态未知");
}

std::optional<QString> symbol(const QString& state, bool unread) {
    switch (CodexTaskStates::parse(state)) {
    case CodexTaskState::Working:
        return QStringLiteral("hourglass");
    case CodexTaskState::Retrying:
        return QStringLiteral("clock-arrow-circlepath");
    case CodexTaskState::Finished:
        return unread ? std::optional<QString>(QStringLiteral("doc-text")) : std::nullopt;
    case CodexTaskState::Waiting:
        return QStringLiteral("bubble-left");
    case CodexTaskState::Interrupted:
        return QStringLiteral("exclamationmark-circle");
    default:
        break;
    }
    if (state == QLatin1String("failed") || state == QLatin1String("error"))
        return QStringLiteral("exclamationmark-circle");
    return QStringLiteral("questionmark-circle");
}

} // namespace TaskStatus
