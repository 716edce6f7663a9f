/*
 * Agrees a key with a peer by Diffie-Hellman over a 1024-bit group and uses it for AES-128-CBC
 * messages. create makes the key pair, agree turns the peer's public value into the shared key,
 * and encrypt and decrypt give nothing until that has succeeded. OpenSSL is called through a table
 * of function pointers resolved at run time, so a system without the library gets no cipher
 * instead of a program that cannot start.
 */
#include "platform/dbus/SecretCipher.h"

#include <QCryptographicHash>
#include <QLibrary>
#include <QMessageAuthenticationCode>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

// Width of the group's prime and of the shared value: 1024 bits.
constexpr int kGroupBytes = 128;
// AES's block size and so the IV's; an AES-128 key has the same length, which is why agree uses
// this for the key too.
constexpr int kBlockBytes = 16;

// The few libcrypto functions the transport needs, resolved once from libcrypto.so.3.
struct Crypto {
// One list drives both the members and their lookup, so a function added here is declared and
// resolved together.
#define MARLUNE_CRYPTO_FUNCTIONS(X)                                                                          \
    X(BN_new)                                                                                                \
    X(BN_clear_free)                                                                                         \
    X(BN_CTX_new)                                                                                            \
    X(BN_CTX_free)                                                                                           \
    X(BN_bin2bn)                                                                                             \
    X(BN_bn2bin)                                                                                             \
    X(BN_bn2binpad)                                                                                          \
    X(BN_num_bits)                                                                                           \
    X(BN_mod_exp)                                                                                            \
    X(BN_get_rfc2409_prime_1024)                                                                             \
    X(BN_set_word)                                                                                           \
    X(BN_cmp)                                                                                                \
    X(BN_copy)                                                                                               \
    X(BN_sub_word)                                                                                           \
    X(BN_add_word)                                                                                           \
    X(BN_priv_rand_range)                                                                                    \
    X(RAND_bytes)                                                                                            \
    X(OPENSSL_cleanse)                                                                                       \
    X(EVP_CIPHER_CTX_new)                                                                                    \
    X(EVP_CIPHER_CTX_free)                                                                                   \
    X(EVP_aes_128_cbc)                                                                                       \
    X(EVP_DecryptInit_ex)                                                                                    \
    X(EVP_DecryptUpdate)                                                                                     \
    X(EVP_DecryptFinal_ex)                                                                                   \
    X(EVP_EncryptInit_ex)                                                                                    \
    X(EVP_EncryptUpdate)                                                                                     \
    X(EVP_EncryptFinal_ex)
// The type comes from OpenSSL's own declaration; the :: is needed because the member has the same
// name as the function.
#define MARLUNE_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    MARLUNE_CRYPTO_FUNCTIONS(MARLUNE_CRYPTO_MEMBER)
#undef MARLUNE_CRYPTO_MEMBER

    // Nothing when the library or one of its functions is missing.
    static const Crypto* get() {
        // A function-local static is initialised once even when several threads arrive together. A
        // failed load is remembered as well and not tried again.
        static const std::optional<Crypto> loaded = load();
        return loaded ? &*loaded : nullptr;
    }

private:
    static std::optional<Crypto> load() {
        // Kept loaded for the rest of the process: the functions stay in use.
        auto* library = new QLibrary(QStringLiteral("crypto"), 3);
        if (!library->load())
            return std::nullopt;
        Crypto c;
        // One missing function drops the whole table, so code holding a Crypto need not test
        // single pointers.
        bool complete = true;
#define MARLUNE_CRYPTO_RESOLVE(name)                                                                         \
    c.name = reinterpret_cast<decltype(&::name)>(library->resolve(#name));                                   \
    complete = complete && c.name;
        MARLUNE_CRYPTO_FUNCTIONS(MARLUNE_CRYPTO_RESOLVE)
#undef MARLUNE_CRYPTO_RESOLVE
        if (!complete)
            return std::nullopt;
        return c;
    }
#undef MARLUNE_CRYPTO_FUNCTIONS
};

// HKDF-SHA256 (RFC 5869) with a salt of zeros and no info, for one block of output.
QByteArray hkdf(const QByteArray& input, int length) {
    // The extract step: the salt is the HMAC key and the input its message.
    const QByteArray salt(32, '\0');
    const QByteArray prk = QMessageAuthenticationCode::hash(input, salt, QCryptographicHash::Sha256);
    // The expand step: without info, the first block is the HMAC of the single counter byte 1. It
    // has 32 bytes, so length must not exceed that; a length of 16 takes the first half.
    return QMessageAuthenticationCode::hash(QByteArray(1, '\x01'), prk, QCryptographicHash::Sha256)
        .left(length);
}

} // namespace

// Owns the numbers of one key exchange. crypto has to be set before the object dies, as the
// destructor frees through it; the numbers may still be null, which OpenSSL's free functions
// accept.
struct SecretCipher::Keys {
    const Crypto* crypto = nullptr;
    BIGNUM* prime = nullptr;
    BIGNUM* secret = nullptr;
    BN_CTX* context = nullptr;

    ~Keys() {
        crypto->BN_clear_free(prime);
        crypto->BN_clear_free(secret);
        crypto->BN_CTX_free(context);
    }
};

// Gives null when the library is missing or a step fails; a partly filled Keys is then freed
// together with the cipher.
std::unique_ptr<SecretCipher> SecretCipher::create() {
    const Crypto* c = Crypto::get();
    if (!c)
        return nullptr;
    std::unique_ptr<SecretCipher> cipher(new SecretCipher);
    cipher->m_keys = std::make_unique<Keys>();
    Keys& k = *cipher->m_keys;
    k.crypto = c;
    k.prime = c->BN_get_rfc2409_prime_1024(nullptr);
    k.secret = c->BN_new();
    k.context = c->BN_CTX_new();
    // BN_priv_rand_range draws from 0 up to, but not including, its range. With p−3 as the range
    // that is 0…p−4, and adding 2 afterwards moves it to 2…p−2.
    BIGNUM* range = c->BN_new();
    BIGNUM* generator = c->BN_new();
    BIGNUM* pub = c->BN_new();
    // The private value is uniform in 2…p−2.
    bool ok = k.prime && k.secret && k.context && range && generator && pub && c->BN_copy(range, k.prime) &&
              c->BN_sub_word(range, 3) && c->BN_priv_rand_range(k.secret, range) &&
              c->BN_add_word(k.secret, 2) && c->BN_set_word(generator, 2) &&
              c->BN_mod_exp(pub, generator, k.secret, k.prime, k.context);
    if (ok) {
        // Rounds the bits up to whole bytes: 1024 bits give 128 and 1016 give 127, so leading zero
        // bytes are not part of the public value.
        cipher->m_public.resize((c->BN_num_bits(pub) + 7) / 8);
        c->BN_bn2bin(pub, reinterpret_cast<unsigned char*>(cipher->m_public.data()));
    }
    // The steps above are one chained condition without an early return, so the temporaries are
    // freed on failure too.
    c->BN_clear_free(range);
    c->BN_clear_free(generator);
    c->BN_clear_free(pub);
    return ok ? std::move(cipher) : nullptr;
}

// The key is wiped here because QByteArray releases its memory without clearing it; the private
// number is cleared by Keys.
SecretCipher::~SecretCipher() {
    if (m_keys && !m_key.isEmpty())
        m_keys->crypto->OPENSSL_cleanse(m_key.data(), size_t(m_key.size()));
}

// Raises the peer's value to the private one modulo the prime and derives the AES key from the
// result. When it returns false, m_key is left as it was.
bool SecretCipher::agree(const QByteArray& peer) {
    const Crypto* c = m_keys->crypto;
    if (peer.isEmpty() || peer.size() > kGroupBytes)
        return false;
    BIGNUM* y =
        c->BN_bin2bn(reinterpret_cast<const unsigned char*>(peer.constData()), int(peer.size()), nullptr);
    BIGNUM* limit = c->BN_new();
    BIGNUM* one = c->BN_new();
    BIGNUM* shared = c->BN_new();
    // Fixed width, filled with leading zeros: the hash depends on the length, so a shared value
    // that fits in 127 bytes must still go in as 128 for both sides to derive the same key.
    QByteArray value(kGroupBytes, '\0');
    // 1 and p−1 (and anything outside the group) would give a shared value an observer knows.
    bool ok =
        y && limit && one && shared && c->BN_copy(limit, m_keys->prime) && c->BN_sub_word(limit, 1) &&
        c->BN_set_word(one, 1) && c->BN_cmp(y, one) > 0 && c->BN_cmp(y, limit) < 0 &&
        c->BN_mod_exp(shared, y, m_keys->secret, m_keys->prime, m_keys->context) &&
        c->BN_bn2binpad(shared, reinterpret_cast<unsigned char*>(value.data()), kGroupBytes) == kGroupBytes;
    if (ok)
        m_key = hkdf(value, kBlockBytes);
    // Whoever has the raw shared value can derive the key, so this buffer is wiped on both
    // outcomes.
    c->OPENSSL_cleanse(value.data(), size_t(value.size()));
    c->BN_clear_free(y);
    c->BN_clear_free(limit);
    c->BN_clear_free(one);
    c->BN_clear_free(shared);
    return ok;
}

// Gives nothing before a key is agreed, for an IV that is not 16 bytes, or for a length that is
// not a positive multiple of 16, which padded CBC does not produce.
std::optional<QByteArray> SecretCipher::decrypt(const QByteArray& iv, const QByteArray& cipherText) const {
    const Crypto* c = m_keys->crypto;
    if (m_key.isEmpty() || iv.size() != kBlockBytes || cipherText.isEmpty() ||
        cipherText.size() % kBlockBytes != 0)
        return std::nullopt;
    EVP_CIPHER_CTX* context = c->EVP_CIPHER_CTX_new();
    // OpenSSL asks for a block of room beyond the input. For 32 bytes holding a 20-byte text,
    // Update writes 16 and keeps the last block back; Final checks its padding and adds the other
    // 4.
    QByteArray plain(cipherText.size() + kBlockBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0;
    int last = 0;
    // The cipher's own padding check is PKCS#7's: a wrong key or a damaged message fails in Final.
    const bool ok = context &&
                    c->EVP_DecryptInit_ex(context, c->EVP_aes_128_cbc(), nullptr,
                                          reinterpret_cast<const unsigned char*>(m_key.constData()),
                                          reinterpret_cast<const unsigned char*>(iv.constData())) == 1 &&
                    c->EVP_DecryptUpdate(context, out, &written,
                                         reinterpret_cast<const unsigned char*>(cipherText.constData()),
                                         int(cipherText.size())) == 1 &&
                    c->EVP_DecryptFinal_ex(context, out + written, &last) == 1;
    c->EVP_CIPHER_CTX_free(context);
    if (!ok) {
        // Blocks decrypted before the failure are already in the buffer.
        c->OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        return std::nullopt;
    }
    plain.truncate(written + last);
    return plain;
}

// Returns the IV first and the ciphertext second; decrypt needs both.
std::optional<std::pair<QByteArray, QByteArray>> SecretCipher::encrypt(const QByteArray& plain) const {
    const Crypto* c = m_keys->crypto;
    if (m_key.isEmpty())
        return std::nullopt;
    // A fresh IV for each message keeps equal texts from giving equal ciphertexts. It is drawn
    // before the context exists, so a failure here has nothing to free.
    QByteArray iv(kBlockBytes, '\0');
    if (c->RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), kBlockBytes) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX* context = c->EVP_CIPHER_CTX_new();
    // Padding adds 1 to 16 bytes, so one extra block is enough: 20 bytes become 32, and 16 also
    // become 32, the second block being all padding.
    QByteArray cipherText(plain.size() + kBlockBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(cipherText.data());
    int written = 0;
    int last = 0;
    const bool ok = context &&
                    c->EVP_EncryptInit_ex(context, c->EVP_aes_128_cbc(), nullptr,
                                          reinterpret_cast<const unsigned char*>(m_key.constData()),
                                          reinterpret_cast<const unsigned char*>(iv.constData())) == 1 &&
                    c->EVP_EncryptUpdate(context, out, &written,
                                         reinterpret_cast<const unsigned char*>(plain.constData()),
                                         int(plain.size())) == 1 &&
                    c->EVP_EncryptFinal_ex(context, out + written, &last) == 1;
    c->EVP_CIPHER_CTX_free(context);
    if (!ok)
        return std::nullopt;
    // Cuts off the unused room: a 20-byte text has a buffer of 36 bytes, of which 16 + 16 are
    // written.
    cipherText.truncate(written + last);
    return std::make_pair(iv, cipherText);
}
