#pragma once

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

// Image probing and conversion for code that must not link QtGui. Implementations are thread-safe: the
// reply store calls them on its worker thread.
class ImageCodec {
public:
    virtual ~ImageCodec() = default;
    // nullopt when no decoder recognises the bytes.
    virtual std::optional<ImageHeader> probe(const QByteArray& bytes) const = 0;
    // Decodes the first image and encodes it as one PNG.
    virtual PngConversion convertToPng(const QByteArray& bytes) const = 0;

    // The installed backend; until the app installs the QtGui one, nothing is an image and nothing converts.
    static ImageCodec& shared();
    // The caller keeps ownership; nullptr restores the refusing default.
    static void setShared(ImageCodec* codec);
};
