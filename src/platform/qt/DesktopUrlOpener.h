#pragma once

#include "platform/UrlOpener.h"

// The desktop's handler for a link (xdg-open and friends, through Qt).
class DesktopUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override;
    // Installs one process-wide instance as UrlOpener::shared().
    static void install();
};
