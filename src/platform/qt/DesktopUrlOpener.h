#pragma once

#include "platform/UrlOpener.h"

// The desktop's handler for a link (xdg-open and friends, through Qt). A local file checked on the way goes to
// xdg-open itself, whose exit status tells a file no application handles from one that opened.
class DesktopUrlOpener final : public UrlOpener {
public:
    bool openUrl(const QUrl& url) override;
    QCoro::Task<Handled> openChecked(QUrl url) override;
    // What xdg-open's exit status says (0 opened, 3 no method for the file's kind, the rest refused).
    static Handled fromXdgOpenStatus(int code);
};
