/*
 * Holds the installed decoder in an atomic pointer and falls back to one that reports zero images.
 */
#include "platform/ImageDecoder.h"

#include <atomic>

namespace {
class NoImageDecoder final : public ImageDecoder {
public:
    ImageProbe probe(const QByteArray&, qint64) const override { return {}; }
};
const NoImageDecoder g_none;
std::atomic<const ImageDecoder*> g_shared{nullptr};
} // namespace

const ImageDecoder& ImageDecoder::shared() {
    // Loaded once, so a concurrent setShared(nullptr) cannot slip between test and use.
    const ImageDecoder* decoder = g_shared.load();
    return decoder ? *decoder : g_none;
}

void ImageDecoder::setShared(const ImageDecoder* decoder) {
    g_shared.store(decoder);
}
