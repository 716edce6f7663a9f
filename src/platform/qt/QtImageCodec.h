#pragma once

#include "platform/ImageCodec.h"

// QImageReader and QImageWriter; TIFF and WebP come from Qt's image-format plugins.
class QtImageCodec final : public ImageCodec {
public:
    std::optional<ImageHeader> probe(const QByteArray& bytes) const override;
    PngConversion convertToPng(const QByteArray& bytes) const override;
    // Vector images (SVG) are not probed: their pixels depend on the size they are drawn at, and drawing them
    // may load other files.
    ImageProbe pixels(const QByteArray& bytes, qint64 maxPixels) const override;
};
