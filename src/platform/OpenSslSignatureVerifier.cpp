#include "platform/OpenSslSignatureVerifier.h"

#include "platform/crypto/CryptoModule.h"

bool OpenSslSignatureVerifier::verifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                                             const QByteArray& signature) const {
    const CryptoModule* module = ModuleLibrary::factories<CryptoModule>(QLatin1String(CryptoModule::kName));
    // Without the module nothing verifies, so no update is taken unchecked.
    return module && module->verifyEd25519(publicKey, message, signature);
}
