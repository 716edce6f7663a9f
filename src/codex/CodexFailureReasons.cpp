/*
 * Sorts a reason text by three case-insensitive patterns tried in a fixed order, then wraps it in
 * the localised sentence for its kind. A reason that matches none passes through as raw text.
 */
#include "codex/CodexFailureReasons.h"

#include <QRegularExpression>

namespace CodexFailureReasons {

Kind kindOf(const QString& reason) {
    static const QRegularExpression usage(
        QStringLiteral(R"(usage[ _-]?limit|rate[ _-]?limit|\b429\b|too many requests|quota)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression authentication(
        QStringLiteral(R"(\b401\b|unauthori[sz]ed|\blog[ _-]?in\b|logged out|authenticat|sign[ _-]?in\b)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression network(
        QStringLiteral(R"(connection|disconnected|time[ _-]?out|timed out|network|error sending request)"),
        QRegularExpression::CaseInsensitiveOption);
    // The order decides when several patterns match: "401 Unauthorized: connection closed" fits
    // both later patterns and counts as Authentication, because that test runs before the network
    // one.
    if (usage.match(reason).hasMatch())
        return Kind::UsageLimit;
    if (authentication.match(reason).hasMatch())
        return Kind::Authentication;
    if (network.match(reason).hasMatch())
        return Kind::Network;
    return Kind::Unknown;
}

LocalizedText described(const QString& reason) {
    // Trimmed once here, so classification and the quoted original use the same text.
    const QString original = reason.trimmed();
    switch (kindOf(original)) {
    case Kind::UsageLimit:
        return tx("已达到 Codex 的用量或频率上限，请稍后再试或查看额度（原文：{0}）", original);
    case Kind::Network:
        return tx("网络连接中断或超时，请检查网络后重试（原文：{0}）", original);
    case Kind::Authentication:
        return tx("Codex 登录已失效或未获授权，请重新登录 Codex（原文：{0}）", original);
    case Kind::Unknown:
        break;
    }
    return LocalizedText::fromRaw(original);
}

} // namespace CodexFailureReasons
