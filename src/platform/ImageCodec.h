#pragma once

#include "platform/SharedBackend.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

// What a decoder reads from the header of some bytes, without decoding pixels: the format by content
// ("png", "jpeg", "gif", "webp", "tiff", …) and the first image's pixel size (invalid when the header has
// none).
struct ImageHeader {
    QByteArray format;
    QSize size;
};

// An image re-encoded as PNG; error holds the decoder's or encoder's description when it failed.
struct PngConversion {
    QByteArray png;
    QString error;
    bool ok() const { return error.isEmpty(); }
};

// What decoding the bytes of an image file tells: how many images they hold and, for a single image, a
// digest of its pixels that does not depend on the file's format, compression or metadata.
struct ImagePixels {
    int width = 0;
    int height = 0;
    int orientation = 1; // the EXIF orientation (1 to 8), not applied to the pixels
    QByteArray digest;   // SHA-256 of width × height × 4 bytes: sRGB, 8 bits, R G B A, alpha premultiplied
};

struct ImageProbe {
    int images = 0;                    // 0 when nothing in the bytes can be decoded
    std::optional<ImagePixels> pixels; // set only for a single image that decoded within the caps
};

// Image probing, pixel digests and conversion for code that must not link QtGui. Implementations are thread-safe: the
// reply store calls them on its worker thread.
class ImageCodec : public SharedBackend<ImageCodec> {
public:
    virtual ~ImageCodec() = default;
    // nullopt when no decoder recognises the bytes.
    virtual std::optional<ImageHeader> probe(const QByteArray& bytes) const = 0;
    // Decodes the first image and encodes it as one PNG.
    virtual PngConversion convertToPng(const QByteArray& bytes) const = 0;
    // Counts the images and, for a single one, digests its pixels; maxPixels bounds width × height, and images
    // deeper than 8 bits per component give no pixels. Nothing decodable: zero images (callers then compare
    // bytes).
    virtual ImageProbe pixels(const QByteArray& bytes, qint64 maxPixels) const = 0;
};
