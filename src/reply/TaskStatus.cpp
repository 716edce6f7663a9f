#include "reply/TaskStatus.h"

namespace TaskStatus {

LocalizedText label(const QString& state) {
    if (state == QLatin1String("working"))
        return tx("正在处理");
    if (state == QLatin1String("retrying"))
        return tx("模型繁忙，等待重试");
    if (state == QLatin1String("finished"))
        return tx("有新结果");
    if (state == QLatin1String("waiting"))
        return tx("待回应");
    if (state == QLatin1String("interrupted"))
        return tx("本轮已中断，展开查看");
    if (state == QLatin1String("failed"))
        return tx("本轮失败，展开查看");
    if (state == QLatin1String("error"))
        return tx("更新失败，展开查看");
    return tx("状态未知");
}

std::optional<QString> symbol(const QString& state, bool unread) {
    if (state == QLatin1String("working"))
        return QStringLiteral("hourglass");
    if (state == QLatin1String("retrying"))
        return QStringLiteral("clock-arrow-circlepath");
    if (state == QLatin1String("finished"))
        return unread ? std::optional<QString>(QStringLiteral("doc-text")) : std::nullopt;
    if (state == QLatin1String("waiting"))
        return QStringLiteral("bubble-left");
    if (state == QLatin1String("interrupted") || state == QLatin1String("failed") ||
        state == QLatin1String("error"))
        return QStringLiteral("exclamationmark-circle");
    return QStringLiteral("questionmark-circle");
}

} // namespace TaskStatus
