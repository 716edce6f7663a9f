#include "platform/OpenSslSignatureVerifier.h"

#include "platform/codecs/CodecsModule.h"

bool OpenSslSignatureVerifier::verifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                                             const QByteArray& signature) const {
    const CodecsModule* module = CodecsModule::load();
    // Without the module nothing verifies, so no update is taken unchecked.
    return module && module->verifyEd25519(publicKey, message, signature);
}
