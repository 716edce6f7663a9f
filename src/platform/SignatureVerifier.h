#pragma once

#include "platform/SharedBackend.h"

#include <QByteArray>

// Checks a detached Ed25519 signature (RFC 8032, the message itself signed, no digest first).
class SignatureVerifier : public SharedBackend<SignatureVerifier> {
public:
    static constexpr int kPublicKeyBytes = 32;
    static constexpr int kSignatureBytes = 64;

    virtual ~SignatureVerifier() = default;
    // True only when the key and the signature have their exact lengths and the signature verifies.
    virtual bool verifyEd25519(const QByteArray& publicKey, const QByteArray& message,
                               const QByteArray& signature) const = 0;
};
