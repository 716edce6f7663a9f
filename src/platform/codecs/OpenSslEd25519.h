#pragma once

#include <QByteArray>

// Ed25519 through OpenSSL 3's EVP interface.
namespace OpenSslEd25519 {

// True only when the key and the signature have their exact lengths and the signature verifies.
bool verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);

} // namespace OpenSslEd25519
