#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

// What a paste offers, for code that must not link QtGui; the backend reads a QMimeData (marlune_gui).
// Main thread only, as the clipboard is.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The file:// URLs of the offered text/uri-list that name an absolute path on this machine, in order;
    // other URLs are left out.
    virtual QList<QUrl> fileUrls() const = 0;
    // The bytes offered under a MIME type ("image/png", "image/tiff"); empty when there are none.
    virtual QByteArray data(const QString& mimeType) const = 0;
};
