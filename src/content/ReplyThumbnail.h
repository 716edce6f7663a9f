#pragma once

#include <QImage>
#include <QUrl>

#include <QCoroTask>

#include <optional>

// Thumbnails of files named in answers, for the cards and the preview. Only regular files within the byte
// cap are read, rasters within the pixel cap are decoded (scaled inside the decoder), SVG files are drawn
// with QtSvg when they reference no other file.
namespace ReplyThumbnail {

// An image whose longer side is at most pixels, never enlarged; none when pixels is 0 or less, or the file
// cannot or may not be decoded. Blocking: off the main thread.
std::optional<QImage> make(const QUrl& url, int pixels);
// make() on a utility thread, awaited from the main thread.
QCoro::Task<std::optional<QImage>> load(QUrl url, int pixels);

} // namespace ReplyThumbnail
