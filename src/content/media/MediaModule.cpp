#include "content/media/MediaModule.h"

#include "content/media/PreviewMediaPlayer.h"

const MediaModule* marlune_module() {
    static constexpr MediaModule kFactories{
        .player = [](const QUrl& source) -> PreviewPlayer* { return new PreviewMediaPlayer(source); },
    };
    return &kFactories;
}
