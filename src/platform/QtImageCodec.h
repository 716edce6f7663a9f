#pragma once

#include "platform/ImageCodec.h"

// QImageReader and QImageWriter; TIFF and WebP come from Qt's image-format plugins.
class QtImageCodec final : public ImageCodec {
public:
    std::optional<ImageHeader> probe(const QByteArray& bytes) const override;
    PngConversion convertToPng(const QByteArray& bytes) const override;
    // Installs one process-wide instance as ImageCodec::shared().
    static void install();
};
