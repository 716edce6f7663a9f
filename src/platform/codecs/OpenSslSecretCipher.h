#pragma once

#include "platform/SecretCipher.h"

// SecretCipher through libcrypto: the 1024-bit group's arithmetic and AES-128-CBC are OpenSSL's, HKDF-SHA256 is
// QtCore's HMAC.
class OpenSslSecretCipher final : public SecretCipher {
public:
    // A fresh key pair; nothing when libcrypto fails.
    static std::unique_ptr<OpenSslSecretCipher> create();
    ~OpenSslSecretCipher() override;

    const QByteArray& publicKey() const override { return m_public; }
    bool agree(const QByteArray& peer) override;
    std::optional<QByteArray> decrypt(const QByteArray& iv, const QByteArray& cipherText) const override;
    std::optional<std::pair<QByteArray, QByteArray>> encrypt(const QByteArray& plain) const override;

private:
    OpenSslSecretCipher() = default;
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    QByteArray m_public;
    QByteArray m_key; // the AES key once agreed
};
