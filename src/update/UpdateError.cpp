/*
 * Maps a failed step's domain and code to the sentence the user reads; several codes share one
 * sentence, and the detail text never enters it.
 */
#include "update/UpdateError.h"

#include <limits>

const QString UpdateError::kDomain = QStringLiteral("app.marlune.update");

LocalizedText UpdateError::userText() const {
    if (domain != kDomain)
        return tx("更新未完成，请稍后重试；当前版本仍可使用");
    // 5000000000, say, becomes 2147483647 and still ends in default, as no listed code sits at
    // either limit.
    const qint64 clamped =
        std::clamp<qint64>(code, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    switch (clamped) {
    case FeedUnreachable:
    case DownloadFailed:
        return tx("暂时无法获取更新，请检查网络后重试");
    case FeedMalformed: // reached, but out of shape: the network is not the fault
        return tx("更新信息无法读取，请稍后重试；当前版本仍可使用");
    case SignatureInvalid:
    case ArchiveInvalid:
    case SwitchFailed:
        return tx("更新校验或安装失败，已保留当前版本");
    case StagingNotWritable:
    case DiskFull:
        return tx("无法写入更新，请检查磁盘空间与权限");
    default:
        return tx("更新未完成，请稍后重试；当前版本仍可使用");
    }
}
