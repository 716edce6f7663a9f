#include "content/PreviewPlayer.h"

#include "platform/ModuleLibrary.h"

namespace {

using Entry = PreviewPlayer* (*)(const QUrl&);

Entry entry() {
    static const Entry made = reinterpret_cast<Entry>(
        ModuleLibrary::entry(QStringLiteral("marlune-media"), "marlune_preview_player"));
    return made;
}

} // namespace

bool PreviewPlayer::loadModule() {
    return entry() != nullptr;
}

std::shared_ptr<PreviewPlayer> PreviewPlayer::make(const QUrl& source) {
    const Entry made = entry();
    if (!made)
        return nullptr;
    return std::shared_ptr<PreviewPlayer>(made(source));
}
