#pragma once

#include <QJsonValue>

#include <cmath>
#include <optional>

// A whole number that a double holds exactly (|n| ≤ 2^53); JSON numbers arrive as doubles, and one outside that
// range or with a fraction is not a count, a size or an id.
inline std::optional<qint64> wholeNumber(double number) {
    if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9007199254740992.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}

inline std::optional<qint64> wholeNumber(const QJsonValue& value) {
    return value.isDouble() ? wholeNumber(value.toDouble()) : std::nullopt;
}
