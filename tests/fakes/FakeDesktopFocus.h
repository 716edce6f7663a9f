#pragma once

#include "platform/DesktopFocus.h"

#include <QHash>

#include <functional>

// The active window as a test sets it; every read is counted and may run a test's hook first.
class FakeDesktopFocus final : public DesktopFocus {
public:
    std::optional<ActiveWindow> active;
    QHash<qint64, QString> names;
    int reads = 0;
    std::function<void(int read)> onRead;

    std::optional<ActiveWindow> activeWindow() override {
        ++reads;
        if (onRead)
            onRead(reads);
        return active;
    }
    QString processName(qint64 pid) override { return names.value(pid); }
};
