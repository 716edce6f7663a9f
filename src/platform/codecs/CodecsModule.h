#pragma once

#include "platform/ArchiveReader.h"
#include "platform/ModuleLibrary.h"

#include <QByteArray>

class SecretCipher;

// What the codecs module, libmarlune-codecs.so, makes: the factories its one entry answers. The module is built
// from this folder alone and links libcrypto and libarchive (with libxml2, nettle and the compressors it links),
// which the app does not: they cost resident memory from launch on, and the app needs them only to check and
// unpack an update and to open the keyring's encrypted session. The app loads the module at the first of those
// (off the main thread) and reaches it through this table only.
struct CodecsModule {
    static constexpr const char* kName = "marlune-codecs";
    // The app's one way to the module: loaded at the first call (blocking: off the main thread), null when it
    // cannot load (ModuleLibrary logs why).
    static const CodecsModule* load() { return ModuleLibrary::factories<CodecsModule>(QLatin1String(kName)); }
    // Raised whenever a factory is added, removed or changes its meaning, so that a module of another build is
    // refused rather than called.
    static constexpr quint32 kAbi = 1;

    ModuleTableHeader header{kAbi, sizeof(CodecsModule)};
    // SignatureVerifier::verifyEd25519.
    bool (*verifyEd25519)(const QByteArray& publicKey, const QByteArray& message,
                          const QByteArray& signature);
    // A fresh key pair of the keyring's transport, owned by its caller; null when libcrypto fails.
    SecretCipher* (*secretCipher)();
    // A reader of that format through libarchive (LibarchiveReader), owned by its caller.
    ArchiveReader* (*archiveReader)(ArchiveReader::Format format, QDeadlineTimer deadline);
};

// The module's entry (ModuleLibrary::kEntry), defined in the module.
extern "C" Q_DECL_EXPORT const CodecsModule* marlune_module();
