#pragma once

#include <QStringView>
#include <QUuid>
#include <optional>

// Strict UUID text: 8-4-4-4-12 hex digits, either case, nothing else (QUuid also takes braces).
bool isStrictUuid(QStringView text);
std::optional<QUuid> parseStrictUuid(QStringView text);
