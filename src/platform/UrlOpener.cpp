#include "platform/UrlOpener.h"

#include "platform/SharedBackend.h"

QCoro::Task<UrlOpener::Handled> UrlOpener::openChecked(QUrl url) {
    co_return openUrl(url) ? Handled::Opened : Handled::Refused;
}

UrlOpener& UrlOpener::shared() {
    return SharedBackend<UrlOpener>::shared();
}

void UrlOpener::setShared(UrlOpener* backend) {
    SharedBackend<UrlOpener>::setShared(backend);
}
