/*
 * Reads image headers and converts images to PNG with Qt's readers and writers, all in memory.
 * Both methods judge the format by content; on failure probe() answers nothing and convertToPng()
 * gives empty PNG data with the error text.
 */
#include "platform/QtImageCodec.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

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
    // Both spellings leave as one: "JPG" becomes "jpg", then "jpeg".
    if (header.format == "jpg")
        header.format = "jpeg";
    // size() reads the header only; the pixels stay undecoded.
    header.size = reader.size();
    return header;
}

PngConversion QtImageCodec::convertToPng(const QByteArray& bytes) const {
    QBuffer input;
    input.setData(bytes);
    if (!input.open(QIODevice::ReadOnly))
        return {{}, input.errorString()};
    QImageReader reader(&input);
    reader.setDecideFormatFromContent(true);
    // Only the first image is read, so an animation becomes a still.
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

void QtImageCodec::install() {
    // Static because setShared() gets its address, which must stay valid after this returns.
    static QtImageCodec codec;
    ImageCodec::setShared(&codec);
}
