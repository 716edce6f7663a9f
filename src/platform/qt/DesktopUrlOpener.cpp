#include "platform/qt/DesktopUrlOpener.h"

#include <QDesktopServices>

bool DesktopUrlOpener::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

UrlOpener& UrlOpener::shared() {
    static DesktopUrlOpener opener;
    return opener;
}
