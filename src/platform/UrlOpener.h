#pragma once

#include <QUrl>

// Hands a link to the desktop (the Codex app registers the codex: scheme). The core has no GUI, so the
// desktop backend lives in marlune_gui and is installed at start; until then links are refused.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the desktop refused the link.
    virtual bool openUrl(const QUrl& url) = 0;

    static UrlOpener& shared();
    // The caller keeps ownership; nullptr restores the refusing default.
    static void setShared(UrlOpener* opener);
};
