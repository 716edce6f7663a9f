#pragma once

#include <QByteArray>

#include <memory>
#include <optional>
#include <utility>

// The Secret Service's encrypted transport ("dh-ietf1024-sha256-aes128-cbc-pkcs7"): a Diffie-Hellman agreement in
// the 1024-bit group of RFC 2409, HKDF-SHA256 of the shared value (zero salt, no info) as the AES-128 key, and
// AES-128-CBC with PKCS#7 padding for each secret. Made by the codecs module (libmarlune-codecs.so, which links
// libcrypto so that the app does not load it until a secret or an update is handled).
class SecretCipher {
public:
    // A fresh key pair; nothing when the codecs module or libcrypto fails. The module loads at the first call:
    // blocking, call it off the main thread.
    static std::unique_ptr<SecretCipher> create();
    virtual ~SecretCipher() = default;

    // This side's public value, big-endian, for OpenSession.
    virtual const QByteArray& publicKey() const = 0;
    // Takes the service's public value and derives the key; false for a value outside 2…p−2.
    virtual bool agree(const QByteArray& peer) = 0;
    // The plain bytes of a secret; nothing for a wrong IV, length or padding.
    virtual std::optional<QByteArray> decrypt(const QByteArray& iv, const QByteArray& cipherText) const = 0;
    // A fresh IV and the cipher text.
    virtual std::optional<std::pair<QByteArray, QByteArray>> encrypt(const QByteArray& plain) const = 0;

protected:
    SecretCipher() = default;
    SecretCipher(const SecretCipher&) = delete;
    SecretCipher& operator=(const SecretCipher&) = delete;
};
