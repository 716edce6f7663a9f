#include "platform/UrlOpener.h"

#include <atomic>

namespace {
class RefusingUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl&) override { return false; }
};
RefusingUrlOpener g_refusing;
std::atomic<UrlOpener*> g_shared{nullptr};
} // namespace

UrlOpener& UrlOpener::shared() {
    UrlOpener* opener = g_shared.load();
    return opener ? *opener : g_refusing;
}

void UrlOpener::setShared(UrlOpener* opener) {
    g_shared.store(opener);
}
