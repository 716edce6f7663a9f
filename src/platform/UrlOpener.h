#pragma once

#include "platform/SharedBackend.h"

#include <QUrl>

#include <QCoroTask>

// Hands a link (a web page, a local file) to the desktop's handler for it. A service that opens links takes one
// in its constructor; tests pass tests/fakes/FakeUrlOpener.
class UrlOpener : public SharedBackend<UrlOpener> {
public:
    virtual ~UrlOpener() = default;
    // False when the desktop refused the link.
    virtual bool openUrl(const QUrl& url) = 0;

    // How a handed-over link fared: its handler took it (or ran past a short wait); no handler knows its kind;
    // or the desktop refused it another way.
    enum class Handled { Opened, NoHandler, Refused };
    // Hands the link over and answers once the handler has said whether it could, however long that takes.
    // Never blocks the calling thread. The default says what openUrl() says.
    virtual QCoro::Task<Handled> openChecked(QUrl url);
};
