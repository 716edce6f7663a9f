#pragma once

#include "platform/ModuleLibrary.h"

#include <QtGlobal>

class PreviewPlayer;
class QUrl;

// What the media module, libmarlune-media.so, makes: the factories its one entry answers. The module is built
// from this folder alone and links QtMultimedia, which the app does not: the app loads it at the first file
// played (PreviewPlayer) and reaches it through this table only.
struct MediaModule {
    // Raised whenever a factory is added, removed or changes its meaning, so that a module of another build is
    // refused rather than called.
    static constexpr quint32 kAbi = 1;

    ModuleTableHeader header{kAbi, sizeof(MediaModule)};
    // A new player of the source with the system's sound output, owned by its caller.
    PreviewPlayer* (*player)(const QUrl& source);
};

// The module's entry (ModuleLibrary::kEntry), defined in the module.
extern "C" Q_DECL_EXPORT const MediaModule* marlune_module();
