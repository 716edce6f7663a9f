/*
 * Computes the quota and weekly figures the views draw, keeping no state between calls. Times are
 * in seconds since 1970 and now is passed in, so one caller can use the same moment throughout.
 * The header's text is rounded, whereas the tone is judged on the exact percent.
 */
#include "island/IslandFigures.h"

#include "codex/CodexObserver.h"
#include "codex/CodexTaskState.h"
#include "platform/Clock.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>

namespace IslandFigures {

QuotaTone quotaTone(const std::optional<CodexWindow>& window, double now) {
    if (!window)
        return QuotaTone::Secondary;
    const double percent = window->remainingPercent;
    // Written as a negated comparison so that a reset time that is not a number also ends here, as
    // does one equal to now.
    if (!(window->resetsAt > now) || !std::isfinite(percent) || percent < 0 || percent > 100)
        return QuotaTone::Secondary;
    if (percent == 0)
        return QuotaTone::Red;
    // The unrounded value counts: 19.6 is drawn yellow though its text reads 20%, and 0.4 is
    // yellow, not red, beside 0%.
    if (percent < 20)
        return QuotaTone::Yellow;
    return QuotaTone::Green;
}

qint64 roundedPercent(double percent) {
    // std::round rounds halves away from zero; the callers pass percents within 0…100.
    return qint64(std::round(percent));
}

HeaderQuota headerQuota(const CodexObserver& codex) {
    HeaderQuota quota;
    quota.window = codex.window(300);
    // The weekly window, 7 * 24 * 60 minutes, stands in only when there is no five-hour one.
    if (!quota.window)
        quota.window = codex.window(10080);
    if (!quota.window) {
        quota.text = QStringLiteral("\u2014");
        quota.label = tx("额度").displayString();
        return quota;
    }
    quota.text = QString::number(roundedPercent(quota.window->remainingPercent)) + QLatin1Char('%');
    quota.label = quota.window->label();
    return quota;
}

QString durationLabel(double minutes) {
    return minutes == 300 ? tx("5 小时").displayString() : tx("每周").displayString();
}

LocalizedText countdown(double seconds) {
    // Rounds up, so 61 seconds give 2 minutes and 0 appears only once the time is over. 91800
    // seconds are 1530 minutes: 1 day and 1 hour, the last 30 minutes dropped.
    const qint64 minutes = seconds > 0 ? qint64(std::ceil(seconds / 60)) : 0;
    if (minutes >= 24 * 60)
        return tx("{0} 天 {1} 小时", minutes / (24 * 60), minutes % (24 * 60) / 60);
    if (minutes >= 60)
        return tx("{0} 小时 {1} 分钟", minutes / 60, minutes % 60);
    return tx("{0} 分钟", minutes);
}

double weekStart(double now) {
    // Shanghai has kept UTC+8 without daylight saving since 1991: without the time-zone data that offset
    // gives the same weeks.
    QTimeZone zone(QByteArrayLiteral("Asia/Shanghai"));
    if (!zone.isValid())
        zone = QTimeZone(8 * 3600);
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(now * 1000)), zone);
    // Qt counts Monday as 1 and Sunday as 7, so Monday moves by 0 days and Sunday back by 6.
    const QDate monday = moment.date().addDays(1 - moment.date().dayOfWeek());
    const QDateTime start = monday.startOfDay(zone);
    if (!start.isValid())
        return now;
    return double(start.toMSecsSinceEpoch()) / 1000.0;
}

int weekResults(const QList<CodexTask>& tasks, double now) {
    const double start = weekStart(now);
    int count = 0;
    for (const CodexTask& task : tasks) {
        if (task.state.parsed() == CodexTaskState::Finished && task.eventAt.value_or(0) >= start)
            ++count;
    }
    return count;
}

} // namespace IslandFigures
