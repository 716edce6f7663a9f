#pragma once

#include <QByteArray>

#include <memory>
#include <optional>
#include <utility>

// The Secret Service's encrypted transport ("dh-ietf1024-sha256-aes128-cbc-pkcs7"): a Diffie-Hellman agreement in
// the 1024-bit group of RFC 2409, HKDF-SHA256 of the shared value (zero salt, no info) as the AES-128 key, and
// AES-128-CBC with PKCS#7 padding for each secret, through libcrypto, which the app links for the update's
// signature check as well.
class SecretCipher {
public:
    // A fresh key pair; nothing when libcrypto fails.
    static std::unique_ptr<SecretCipher> create();
    ~SecretCipher();
    SecretCipher(const SecretCipher&) = delete;
    SecretCipher& operator=(const SecretCipher&) = delete;

    // This side's public value, big-endian, for OpenSession.
    const QByteArray& publicKey() const { return m_public; }
    // Takes the service's public value and derives the key; false for a value outside 2…p−2.
    bool agree(const QByteArray& peer);
    // The plain bytes of a secret; nothing for a wrong IV, length or padding.
    std::optional<QByteArray> decrypt(const QByteArray& iv, const QByteArray& cipherText) const;
    // A fresh IV and the cipher text.
    std::optional<std::pair<QByteArray, QByteArray>> encrypt(const QByteArray& plain) const;

private:
    SecretCipher() = default;
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    QByteArray m_public;
    QByteArray m_key; // the AES key once agreed
};
