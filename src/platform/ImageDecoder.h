#pragma once

#include <QByteArray>

#include <optional>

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

// Image decoding needs QtGui, which the core does not link: the GUI backend is installed at start. Until
// then every probe reports nothing decodable, so callers fall back to comparing bytes.
class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    // maxPixels bounds width × height; images deeper than 8 bits per component give no pixels.
    virtual ImageProbe probe(const QByteArray& bytes, qint64 maxPixels) const = 0;

    static const ImageDecoder& shared();
    // The caller keeps ownership; nullptr restores the default.
    static void setShared(const ImageDecoder* decoder);
};
