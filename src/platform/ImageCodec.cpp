#include "platform/ImageCodec.h"

#include <atomic>

namespace {
class NoImageCodec final : public ImageCodec {
public:
    std::optional<ImageHeader> probe(const QByteArray&) const override { return std::nullopt; }
    PngConversion convertToPng(const QByteArray&) const override {
        return {{}, QStringLiteral("no image decoder is installed")};
    }
    ImageProbe pixels(const QByteArray&, qint64) const override { return {}; }
};
NoImageCodec g_none;
std::atomic<ImageCodec*> g_shared{nullptr};
} // namespace

ImageCodec& ImageCodec::shared() {
    ImageCodec* codec = g_shared.load();
    return codec ? *codec : g_none;
}

void ImageCodec::setShared(ImageCodec* codec) {
    g_shared.store(codec);
}
