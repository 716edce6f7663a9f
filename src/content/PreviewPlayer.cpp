/*
 * Gets players from the media module's factories, looked up once for the process: callers arriving
 * meanwhile wait for that first lookup, and a null it gave is kept as well.
 */
#include "content/PreviewPlayer.h"

#include "content/media/MediaModule.h"
#include "platform/ModuleLibrary.h"

namespace {

const MediaModule* media() {
    static const MediaModule* const factories =
        ModuleLibrary::factories<MediaModule>(QStringLiteral("marlune-media"));
    return factories;
}

} // namespace

bool PreviewPlayer::loadModule() {
    return media() != nullptr;
}

std::shared_ptr<PreviewPlayer> PreviewPlayer::make(const QUrl& source) {
    const MediaModule* const factories = media();
    if (!factories)
        return nullptr;
    return std::shared_ptr<PreviewPlayer>(factories->player(source));
}
