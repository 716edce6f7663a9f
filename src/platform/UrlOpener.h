#pragma once

#include <QUrl>

// Hands a link (a web page, a local file) to the desktop's handler for it. A service that opens links takes one
// in its constructor; tests pass tests/fakes/FakeUrlOpener.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the desktop refused the link.
    virtual bool openUrl(const QUrl& url) = 0;

    // The app's opener, the desktop's (platform/qt/DesktopUrlOpener). It lives in the GUI library: code of the
    // core takes an opener in its constructor.
    static UrlOpener& shared();
};
