#include "platform/SecretCipher.h"

#include "platform/crypto/CryptoModule.h"

std::unique_ptr<SecretCipher> SecretCipher::create() {
    const CryptoModule* module = ModuleLibrary::factories<CryptoModule>(QLatin1String(CryptoModule::kName));
    return std::unique_ptr<SecretCipher>(module ? module->secretCipher() : nullptr);
}
