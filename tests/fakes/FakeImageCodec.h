#pragma once

#include "platform/ImageCodec.h"

#include <QList>

#include <atomic>

// Reads a made-up image header, "FAKEIMG <format> <width> <height>\n" followed by any bytes, so tests can
// give an image any format, pixel size and byte count; "FAKEIMG <format>\n" has no size. Conversion writes
// the same header with the format png and fails for the format "broken". It counts conversions, so a test
// can tell that an image refused by its header was never decoded.
class FakeImageCodec final : public ImageCodec {
public:
    static QByteArray image(const QByteArray& format, int width, int height, qsizetype totalBytes = 0) {
        QByteArray bytes =
            "FAKEIMG " + format + ' ' + QByteArray::number(width) + ' ' + QByteArray::number(height) + '\n';
        if (bytes.size() < totalBytes)
            bytes.append(totalBytes - bytes.size(), 'p');
        return bytes;
    }

    std::optional<ImageHeader> probe(const QByteArray& bytes) const override {
        if (!bytes.startsWith("FAKEIMG "))
            return std::nullopt;
        const QList<QByteArray> words = bytes.left(bytes.indexOf('\n')).split(' ');
        ImageHeader header;
        header.format = words.value(1);
        if (words.size() >= 4)
            header.size = QSize(words.at(2).toInt(), words.at(3).toInt());
        return header;
    }

    PngConversion convertToPng(const QByteArray& bytes) const override {
        ++m_conversions;
        const std::optional<ImageHeader> header = probe(bytes);
        if (!header || header->format == "broken")
            return {{}, QStringLiteral("cannot decode")};
        return {image("png", header->size.width(), header->size.height()), {}};
    }

    ImageProbe pixels(const QByteArray&, qint64) const override { return {}; }

    int conversions() const { return m_conversions.load(); }

private:
    mutable std::atomic<int> m_conversions{0};
};
