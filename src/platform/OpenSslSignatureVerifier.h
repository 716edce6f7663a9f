#pragma once

#include "platform/SignatureVerifier.h"

// Ed25519 through OpenSSL 3's EVP interface, in the codecs module (CodecsModule), which loads at the first check:
// blocking the first time, so call it off the main thread.
class OpenSslSignatureVerifier final : public SignatureVerifier {
public:
    bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                       const QByteArray& signature) const override;
};
