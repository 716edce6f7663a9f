#pragma once

#include "platform/LaunchedWindows.h"

#include <QList>

// Records every launch it is told of: the process id, or -1 when none was known.
class FakeLaunchedWindows final : public LaunchedWindows {
public:
    void launched(std::optional<qint64> pid) override { launches << pid.value_or(-1); }

    QList<qint64> launches;
};
