#include "platform/SecretCipher.h"

#include "platform/codecs/CodecsModule.h"

std::unique_ptr<SecretCipher> SecretCipher::create() {
    const CodecsModule* module = ModuleLibrary::factories<CodecsModule>(QLatin1String(CodecsModule::kName));
    return std::unique_ptr<SecretCipher>(module ? module->secretCipher() : nullptr);
}
