/*
 * Answers one static table of OpenSSL-backed functions; release() passes each new cipher's
 * ownership to the caller.
 */
#include "platform/crypto/CryptoModule.h"

#include "platform/crypto/OpenSslEd25519.h"
#include "platform/crypto/OpenSslSecretCipher.h"

const CryptoModule* marlune_module() {
    static constexpr CryptoModule kFactories{
        .verifyEd25519 = &OpenSslEd25519::verify,
        .secretCipher = []() -> SecretCipher* { return OpenSslSecretCipher::create().release(); },
    };
    return &kFactories;
}
