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
    QCoro::Task<Handled> openChecked(QUrl url) override {
        UrlOpener* backend = g_backend.load();
        if (!backend)
            co_return Handled::Refused;
        co_return co_await backend->openChecked(std::move(url));
    }
};

} // namespace

QCoro::Task<UrlOpener::Handled> UrlOpener::openChecked(QUrl url) {
    co_return openUrl(url) ? Handled::Opened : Handled::Refused;
}

UrlOpener& UrlOpener::shared() {
    static SharedUrlOpener opener;
    return opener;
}

void UrlOpener::setShared(UrlOpener* backend) {
    g_backend.store(backend);
}
