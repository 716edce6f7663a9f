#pragma once

#include "platform/ImageDecoder.h"

// Decodes with QImageReader (Qt's image plugins, the image-formats plugins included). Vector images (SVG)
// are not probed: their pixels depend on the size they are drawn at, and drawing them may load other files.
class QtImageDecoder final : public ImageDecoder {
public:
    ImageProbe probe(const QByteArray& bytes, qint64 maxPixels) const override;
    // Installs one process-wide instance as ImageDecoder::shared().
    static void install();
};
