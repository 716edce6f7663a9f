/*
 * Reads encoded images from memory and gives back header facts, a PNG copy, or a hash of the
 * decoded pixels. The public methods share no state: each call opens its own buffers and readers.
 * pixels() takes two passes, first counting the images and naming the format, then decoding on a
 * fresh reader if there is exactly one image and it is not a vector one.
 */
#include "platform/qt/QtImageCodec.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCryptographicHash>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>

namespace {

bool isVector(const QByteArray& format) {
    return format == "svg" || format == "svgz";
}

// More than 8 bits per component: drawing these into 8 bits would lose what tells two images apart.
bool isDeep(QImage::Format format) {
    switch (format) {
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return true;
    default:
        return false;
    }
}

// The EXIF orientation number for Qt's transformation: Rotate90 gives 6, for example. No
// transformation, or one not listed, gives 1, which means upright.
int exifOrientation(QImageIOHandler::Transformations transformation) {
    switch (int(transformation)) {
    case QImageIOHandler::TransformationMirror:
        return 2;
    case QImageIOHandler::TransformationRotate180:
        return 3;
    case QImageIOHandler::TransformationFlip:
        return 4;
    case QImageIOHandler::TransformationFlipAndRotate90:
        return 5;
    case QImageIOHandler::TransformationRotate90:
        return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90:
        return 7;
    case QImageIOHandler::TransformationRotate270:
        return 8;
    default:
        return 1;
    }
}

// Returns 0 for unreadable bytes and leaves *format untouched then. A negative count, the reader's
// sign of an error, also becomes 0, so the caller has one value to test.
int imageCount(const QByteArray& bytes, QByteArray* format) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        return 0;
    *format = reader.format();
    return qMax(reader.imageCount(), 0);
}

// The hash covers the pixel bytes but not the dimensions: a 2x8 and a 4x4 image of one colour both
// feed it the same 64 bytes. Compare width, height and orientation along with it.
std::optional<ImagePixels> decodeSingle(const QByteArray& bytes, qint64 maxPixels) {
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QSize announced = reader.size();
    // Refuses an oversized image before its pixels are decoded. The product is taken in 64 bits,
    // as 50000 x 50000 would overflow an int. A format may announce no size, so the limit is
    // tested again after decoding.
    if (announced.isValid() && qint64(announced.width()) * announced.height() > maxPixels)
        return std::nullopt;
    // Reported beside the pixels, not applied to them: auto-transform is off, so width, height and
    // hash describe the image as stored.
    const int orientation = exifOrientation(reader.transformation());
    QImage image = reader.read();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    if (qint64(image.width()) * image.height() > maxPixels || isDeep(image.format()))
        return std::nullopt;
    // Brings tagged images to sRGB so that their pixel values can be compared. An image without a
    // colour space is hashed with its values as they are.
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
        image.convertTo(QImage::Format_ARGB32);
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
    }
    // Premultiplying turns fully transparent pixels into zeros, so a colour hidden under zero
    // alpha does not change the hash.
    image.convertTo(QImage::Format_RGBA8888_Premultiplied);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const qsizetype row = qsizetype(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constScanLine(y)), row));
    return ImagePixels{image.width(), image.height(), orientation, hash.result().toHex()};
}

} // namespace

std::optional<ImageHeader> QtImageCodec::probe(const QByteArray& bytes) const {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return std::nullopt;
    ImageHeader header;
    header.format = reader.format().toLower();
    if (header.format == "jpg")
        header.format = "jpeg";
    // size() reads the header only; the pixels stay undecoded.
    header.size = reader.size();
    // The size can be invalid here, when the format does not announce one; a returned header does
    // not promise dimensions.
    return header;
}

// Failure gives empty PNG bytes and an error text, success the bytes and an empty text. Only the
// first image of a multi-image file is read, and a stored rotation is not applied, since
// QImageReader leaves auto-transform off by default.
PngConversion QtImageCodec::convertToPng(const QByteArray& bytes) const {
    QBuffer input;
    input.setData(bytes);
    if (!input.open(QIODevice::ReadOnly))
        return {{}, input.errorString()};
    QImageReader reader(&input);
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    if (image.isNull())
        return {{}, reader.errorString()};
    QByteArray png;
    QBuffer output(&png);
    if (!output.open(QIODevice::WriteOnly))
        return {{}, output.errorString()};
    QImageWriter writer(&output, "png");
    if (!writer.write(image))
        return {{}, writer.errorString()};
    output.close();
    return {png, {}};
}

ImageProbe QtImageCodec::pixels(const QByteArray& bytes, qint64 maxPixels) const {
    ImageProbe probe;
    QByteArray format;
    const int count = imageCount(bytes, &format);
    if (count == 0 || isVector(format))
        return probe;
    probe.images = count;
    // With several images only the count is reported. One image without pixels means that decoding
    // failed or was refused, for its size or its depth.
    if (count == 1)
        probe.pixels = decodeSingle(bytes, maxPixels);
    return probe;
}
