#include "platform/qt/DesktopUrlOpener.h"

#include <QDesktopServices>

bool DesktopUrlOpener::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

void DesktopUrlOpener::install() {
    static DesktopUrlOpener opener;
    setShared(&opener);
}
