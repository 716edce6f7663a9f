#pragma once

#include <QFunctionPointer>
#include <QString>

// One of the app's own shared objects beside its executable, loaded at its first use rather than at launch:
// each links what a few features need (QtMultimedia, and through it PulseAudio's client with its codecs), which
// the app itself does not link, so none of it costs memory until a player or a microphone is first wanted. A module links no library of the app: it answers through an interface the app
// declares, header-only, in the layer that uses it. Once loaded it stays to the process's end.
class ModuleLibrary {
public:
    // The entry point of lib<name>.so beside the executable; null when the file is missing, unfit (unfit())
    // or does not load (logged once). Blocking the first time (it maps the module and what it links): call it
    // off the main thread where the feature allows. Thread-safe.
    static QFunctionPointer entry(const QString& name, const char* symbol);

    // Why the file at path cannot be loaded as a module, empty when it can: it must be a 64-bit ELF shared
    // object of this machine whose loadable segments and section headers lie within the file. A module cut
    // short (a copy ended by a full disk) would be mapped past its end, and the loader's first touch of a
    // missing page ends the process with SIGBUS. Reads the file's headers only.
    static QString unfit(const QString& path);
};
