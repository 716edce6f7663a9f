#pragma once

#include <QFunctionPointer>
#include <QString>

#include <cstddef>
#include <type_traits>

// Every module's table of factories begins with this, so the app can tell a table it understands from another
// build's before it calls anything in it: the layout's number and the table's size in bytes. Function pointers
// follow it, and nothing else.
struct ModuleTableHeader {
    quint32 abi = 0;
    quint32 size = 0;
};

// The one way the app opens a shared object at run time rather than at launch, once, never closing it: its own
// modules beside the executable, and the system's libraries it does not link (libpulse, PulseLibrary).
//
// A module (lib<name>.so beside the executable) links what a few features need (QtMultimedia, and through it
// PulseAudio's client with its codecs), which the app itself does not link, so none of it costs memory until a
// player is first wanted. A module links no library of the app. It exports one entry, kEntry, an extern "C"
// function without arguments that answers its factories: a struct of function pointers that the layer using the
// module declares, header-only, beside the module's sources (content/media/MediaModule.h).
class ModuleLibrary {
public:
    // Every module's one entry: const Factories* marlune_module().
    static constexpr const char* kEntry = "marlune_module";

    // The factories of the module lib<module>.so beside the executable, checked (table()); null when it cannot
    // load or its table is not one this app understands. Factories is a header (Factories::kAbi, its own size)
    // followed by function pointers.
    template <typename Factories> static const Factories* factories(const QString& module) {
        static_assert(std::is_standard_layout_v<Factories> && offsetof(Factories, header) == 0);
        static_assert((sizeof(Factories) - sizeof(ModuleTableHeader)) % sizeof(QFunctionPointer) == 0);
        return static_cast<const Factories*>(table(module, Factories::kAbi, sizeof(Factories)));
    }

    // The table the entry of lib<module>.so answers, once it passed every check, else null with the reason in the
    // log: the entry is code of the module's own (not a data symbol), the table lies within the module, its
    // header carries abi and size, and each function pointer after the header points into the module's code (a
    // null or wild one would crash the first call).
    static const void* table(const QString& module, quint32 abi, quint32 size);

    // The entry of lib<module>.so beside the executable: function() of its path and kEntry.
    static QFunctionPointer entry(const QString& module);

    // The function of that name in library: a path (a module's, which must pass unfit() before it is mapped), or
    // a system library's file name that the system's loader looks up (libpulse.so.0). Null when the library is
    // missing, unfit or does not load (logged once), or lacks the function (logged). Opens the library at the
    // first call; a library that failed once stays failed. Blocking the first time (it maps the library and what
    // it links): call it off the main thread where the feature allows. Thread-safe.
    static QFunctionPointer function(const QString& library, const char* name);

    // Why the file at path cannot be loaded as a module, empty when it can: it must be a 64-bit ELF shared
    // object of this machine whose loadable segments and section headers lie within the file. A module cut
    // short (a copy ended by a full disk) would be mapped past its end, and the loader's first touch of a
    // missing page ends the process with SIGBUS. Reads the file's headers only.
    static QString unfit(const QString& path);
};
