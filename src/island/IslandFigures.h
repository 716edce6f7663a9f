#pragma once

#include "codex/CodexRecords.h"
#include "l10n/Localization.h"

#include <QList>
#include <QString>

#include <optional>

class CodexObserver;

// The island's figures as plain functions of what the observer knows, so the views only draw them.
namespace IslandFigures {

// The colour a quota window is drawn in.
enum class QuotaTone { Secondary, Red, Yellow, Green };
// No window, a window already reset at now or a percent outside 0…100 (or not a number): secondary;
// exactly 0 left: red; below 20: yellow; else green.
QuotaTone quotaTone(const std::optional<CodexWindow>& window, double now);

// The percent rounded to a whole number, halves away from zero (72.5 gives 73, 99.5 gives 100).
qint64 roundedPercent(double percent);

// What the headers show of the quota: the five-hour window, else the weekly one.
struct HeaderQuota {
    std::optional<CodexWindow> window;
    QString text;  // "73%", or "—" without a window
    QString label; // the window's label, or "额度"
    // The capsule's accessibility value: the text, one space and the label.
    QString accessibilityValue() const { return text + QLatin1Char(' ') + label; }
};
HeaderQuota headerQuota(const CodexObserver& codex);

// The quota page's rows, in order: five hours, then one week.
inline constexpr double kQuotaDurations[] = {300, 10080};
// "5 小时" for 300 minutes, "每周" for any other duration.
QString durationLabel(double minutes);

// How long until a reset, counting down: days and hours, hours and minutes, or minutes.
LocalizedText countdown(double seconds);

// The start of the week holding now: Monday 00:00 in Asia/Shanghai, in seconds since 1970.
double weekStart(double now);
// Top-level threads in state "finished" whose event (absent counting as 1970) is at or after weekStart.
int weekResults(const QList<CodexTask>& tasks, double now);

} // namespace IslandFigures
