#include "platform/UrlOpener.h"

#include <atomic>

namespace {

std::atomic<UrlOpener*> g_backend{nullptr};

class SharedUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override {
        UrlOpener* backend = g_backend.load();
        return backend && backend->openUrl(url);
    }
};

} // namespace

UrlOpener& UrlOpener::shared() {
    static SharedUrlOpener opener;
    return opener;
}

void UrlOpener::setShared(UrlOpener* backend) {
    g_backend.store(backend);
}
