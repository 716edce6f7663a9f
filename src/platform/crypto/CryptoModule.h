#pragma once

#include "platform/ModuleLibrary.h"

#include <QByteArray>

class SecretCipher;

// What the crypto module, libmarlune-crypto.so, makes: the factories its one entry answers. The module is built
// from this folder alone and links libcrypto, which the app does not: libcrypto's mapping and relocations cost
// more resident memory than any other library the app would load only for it, and the app needs it only to check
// an update's signature and to open the keyring's encrypted session. The app loads the module at the first of
// those (off the main thread) and reaches it through this table only.
struct CryptoModule {
    static constexpr const char* kName = "marlune-crypto";
    // Raised whenever a factory is added, removed or changes its meaning, so that a module of another build is
    // refused rather than called.
    static constexpr quint32 kAbi = 1;

    ModuleTableHeader header{kAbi, sizeof(CryptoModule)};
    // SignatureVerifier::verifyEd25519.
    bool (*verifyEd25519)(const QByteArray& publicKey, const QByteArray& message,
                          const QByteArray& signature);
    // A fresh key pair of the keyring's transport, owned by its caller; null when libcrypto fails.
    SecretCipher* (*secretCipher)();
};

// The module's entry (ModuleLibrary::kEntry), defined in the module.
extern "C" Q_DECL_EXPORT const CryptoModule* marlune_module();
