#pragma once

#include "platform/SignatureVerifier.h"

// Ed25519 through OpenSSL 3's EVP interface.
class OpenSslSignatureVerifier final : public SignatureVerifier {
public:
    bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                       const QByteArray& signature) const override;
};
