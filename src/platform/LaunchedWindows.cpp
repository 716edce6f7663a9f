#include "platform/LaunchedWindows.h"

#include <atomic>

namespace {

std::atomic<LaunchedWindows*> g_backend{nullptr};

class SharedLaunchedWindows final : public LaunchedWindows {
public:
    void launched(std::optional<qint64> pid) override {
        if (LaunchedWindows* backend = g_backend.load())
            backend->launched(pid);
    }
};

} // namespace

LaunchedWindows& LaunchedWindows::shared() {
    static SharedLaunchedWindows windows;
    return windows;
}

void LaunchedWindows::setShared(LaunchedWindows* backend) {
    g_backend.store(backend);
}
