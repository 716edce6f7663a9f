/*
 * Obtains a cipher from the codecs module; the caller owns it, and gets null when the module did
 * not load.
 */
#include "platform/SecretCipher.h"

#include "platform/codecs/CodecsModule.h"

std::unique_ptr<SecretCipher> SecretCipher::create() {
    const CodecsModule* module = CodecsModule::load();
    return std::unique_ptr<SecretCipher>(module ? module->secretCipher() : nullptr);
}
