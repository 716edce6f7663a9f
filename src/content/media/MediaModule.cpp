#include "content/media/MediaModule.h"

#include "content/media/PreviewMediaPlayer.h"

const MediaModule* marlune_module() {
    static constexpr MediaModule kFactories{
        [](const QUrl& source) -> PreviewPlayer* { return new PreviewMediaPlayer(source); },
    };
    return &kFactories;
}
