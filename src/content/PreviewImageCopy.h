#pragma once

#include "content/ReplyResource.h"

#include <QByteArray>
#include <QImage>
#include <QUrl>

// What an image copy puts on the clipboard: the TIFF and the PNG of the file shown as preview.
struct PreviewImageCopy {
    // Byte cap of the file and of each encoding; pixel cap of the image.
    static constexpr qint64 kLimit = 64LL * 1024 * 1024;
    static constexpr qint64 kPixelLimit = 16'000'000;

    QByteArray tiff;
    QByteArray png;

    // The copy of the image file at url; preview stands in for what cannot be read as pixels (an SVG).
    // Blocking: off the main thread.
    static PreviewResult<PreviewImageCopy> make(const QUrl& url, const QImage& preview);
};
