/*
 * Turns an image file into the TIFF and PNG bytes of a clipboard copy. make() checks the file's
 * size, then the pixel count in its header, and decodes only when both pass, so an oversized image
 * costs no decoding. An SVG skips the reading and uses the preview it was handed. The resulting
 * image is then encoded, with the byte cap applied to each encoding.
 */
#include "content/PreviewImageCopy.h"

#include "l10n/Localization.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

namespace {

// An empty array means the write failed; make() tests for that after each call.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        return {};
    return bytes;
}

} // namespace

PreviewResult<PreviewImageCopy> PreviewImageCopy::make(const QUrl& url, const QImage& preview) {
    const PreviewFailure failed = PreviewFailure::unavailable(tx("复制失败").displayString());
    const PreviewFailure tooLarge = PreviewFailure::unavailable(tx("图片过大，请打开原文件").displayString());
    const PreviewResult<qint64> size = ReplyResource::localSize(url, kLimit);
    if (!size)
        return size.error();
    // Divides rather than multiplies, so no product can overflow: at height 4000 the bound is
    // 16,000,000 / 4000 = 4000, so width 4000 passes and 4001 does not. The height must not be 0.
    const auto tooManyPixels = [](qint64 width, qint64 height) {
        return height > kPixelLimit || width > kPixelLimit / height;
    };
    QImage source;
    QByteArray png;
    if (QFileInfo(url.path()).suffix().toLower() == QLatin1String("svg")) {
        source = preview;
    } else {
        const PreviewResult<QByteArray> bytes = ReplyResource::localBytes(url, kLimit);
        if (!bytes || bytes->isEmpty())
            return failed;
        QBuffer buffer;
        buffer.setData(*bytes);
        QImageReader reader(&buffer);
        const QSize pixels = reader.size();
        if (!pixels.isValid() || pixels.width() < 1 || pixels.height() < 1)
            return failed;
        if (tooManyPixels(pixels.width(), pixels.height()))
            return tooLarge;
        const bool isPng = reader.format() == "png";
        reader.setAutoTransform(true);
        // The limit counts megabytes: 64 * 4 = 256.
        reader.setAllocationLimit(int(kLimit / (1024 * 1024)) * 4);
        source = reader.read();
        if (source.isNull())
            return failed;
        // A PNG file goes out byte for byte instead of being encoded again.
        if (isPng)
            png = *bytes;
    }
    // The height test keeps the division from a zero divisor; for an SVG this is the first pixel
    // check.
    if (source.height() == 0 || tooManyPixels(source.width(), source.height()))
        return tooLarge;
    if (png.isEmpty()) {
        // Linux applications paste PNG far more often than TIFF.
        png = encoded(source, "png");
        if (png.isEmpty())
            return failed;
        if (png.size() > kLimit)
            return tooLarge;
    }
    const QByteArray tiff = encoded(source, "tiff");
    if (tiff.isEmpty())
        return failed;
    if (tiff.size() > kLimit)
        return tooLarge;
    return PreviewImageCopy{tiff, png};
}
