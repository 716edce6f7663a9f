#pragma once

#include <QImage>
#include <QUrl>

#include <QCoroTask>

#include <optional>

// Thumbnails of files named in answers, for the cards and the preview. Only regular files within the byte
// cap are read, rasters within the pixel cap are decoded (scaled inside the decoder), SVG files are drawn
// with QtSvg when they reference no other file and stay within the budget of what was asked for.
namespace ReplyThumbnail {

// Who wants the thumbnail, which sets what an SVG may cost: QtSvg builds every element and decodes every
// inline image in full before it draws anything.
enum class Demand {
    // Shown without a click (cards, attachments): a small SVG of plain vectors only, no inline images.
    Automatic,
    // The user opened the item: a larger SVG, with inline images up to a pixel budget across all of them.
    Asked,
};

struct SvgBudget {
    qint64 bytes = 0;
    int elements = 0;
    qint64 imagePixels = 0; // width × height summed over the inline images; 0 refuses any
};
SvgBudget svgBudget(Demand demand);

// An image whose longer side is at most pixels, never enlarged; none when pixels is 0 or less, or the file
// cannot or may not be decoded. Blocking: off the main thread.
std::optional<QImage> make(const QUrl& url, int pixels, Demand demand = Demand::Automatic);
// make() on a utility thread, awaited from the main thread.
QCoro::Task<std::optional<QImage>> load(QUrl url, int pixels, Demand demand = Demand::Automatic);
// A raster image from bytes, under the same caps as a file's (not SVG). Blocking: off the main thread.
std::optional<QImage> fromBytes(const QByteArray& bytes, int pixels);
// Whether QtSvg may be given these bytes: only fragment references and inline images, within the budget.
bool svgWithin(const QByteArray& bytes, const SvgBudget& budget);

} // namespace ReplyThumbnail
