/*
 * Fills the factory table at compile time, so the entry returns the same pointer on every call;
 * ownership leaves through release() and new because the table's signatures carry raw pointers.
 */
#include "platform/codecs/CodecsModule.h"

#include "platform/codecs/LibarchiveReader.h"
#include "platform/codecs/OpenSslEd25519.h"
#include "platform/codecs/OpenSslSecretCipher.h"

const CodecsModule* marlune_module() {
    static constexpr CodecsModule kFactories{
        .verifyEd25519 = &OpenSslEd25519::verify,
        .secretCipher = []() -> SecretCipher* { return OpenSslSecretCipher::create().release(); },
        .archiveReader = [](ArchiveReader::Format format, QDeadlineTimer deadline) -> ArchiveReader* {
            return new LibarchiveReader(format, deadline);
        },
    };
    return &kFactories;
}
