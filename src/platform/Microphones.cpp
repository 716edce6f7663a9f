#include "platform/Microphones.h"

#include "platform/ModuleLibrary.h"

// The static runs the lookup once and keeps its answer: a null stays null for the life of the
// process.
Microphones* Microphones::load() {
    static Microphones* const microphones = [] {
        using Entry = Microphones* (*)();
        const auto entry = reinterpret_cast<Entry>(
            ModuleLibrary::entry(QStringLiteral("marlune-media"), "marlune_microphones"));
        return entry ? entry() : nullptr;
    }();
    return microphones;
}
