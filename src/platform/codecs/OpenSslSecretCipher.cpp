/*
 * Agrees an AES key with a peer by Diffie-Hellman, then encrypts and decrypts messages with it.
 * create() draws the private value and computes the public one; agree() combines the peer's value
 * with the private one, and hkdf() turns the result into m_key. Until agree() has succeeded m_key
 * is empty, and decrypt() and encrypt() answer nothing. OpenSSL's raw objects are freed by hand,
 * so the steps are chained into one ok and a failed step still reaches the frees.
 */
#include "platform/codecs/OpenSslSecretCipher.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

constexpr int kGroupBytes = 128;
constexpr int kBlockBytes = 16;

// HKDF-SHA256 (RFC 5869) with a salt of zeros and no info, for one block of output.
QByteArray hkdf(const QByteArray& input, int length) {
    const QByteArray salt(32, '\0');
    // Qt's hash() takes the message first and the key second: the salt is the key here, and prk is
    // the key of the next call.
    const QByteArray prk = QMessageAuthenticationCode::hash(input, salt, QCryptographicHash::Sha256);
    // The byte 1 numbers the first output block. One block is 32 bytes, so length must not exceed
    // 32; the caller asks for 16.
    return QMessageAuthenticationCode::hash(QByteArray(1, '\x01'), prk, QCryptographicHash::Sha256)
        .left(length);
}

} // namespace

struct OpenSslSecretCipher::Keys {
    BIGNUM* prime = nullptr;
    BIGNUM* secret = nullptr;
    BN_CTX* context = nullptr;

    // Copes with a half-filled set, since these OpenSSL frees accept null: create() can drop the
    // cipher after any failed step.
    ~Keys() {
        BN_clear_free(prime);
        BN_clear_free(secret);
        BN_CTX_free(context);
    }
};

std::unique_ptr<OpenSslSecretCipher> OpenSslSecretCipher::create() {
    std::unique_ptr<OpenSslSecretCipher> cipher(new OpenSslSecretCipher);
    cipher->m_keys = std::make_unique<Keys>();
    Keys& k = *cipher->m_keys;
    k.prime = BN_get_rfc2409_prime_1024(nullptr);
    k.secret = BN_new();
    k.context = BN_CTX_new();
    // The range becomes p−3, so the draw falls in 0…p−4 and adding 2 moves it to 2…p−2.
    BIGNUM* range = BN_new();
    BIGNUM* generator = BN_new();
    BIGNUM* pub = BN_new();
    // The private value is uniform in 2…p−2.
    bool ok = k.prime && k.secret && k.context && range && generator && pub && BN_copy(range, k.prime) &&
              BN_sub_word(range, 3) && BN_priv_rand_range(k.secret, range) && BN_add_word(k.secret, 2) &&
              BN_set_word(generator, 2) && BN_mod_exp(pub, generator, k.secret, k.prime, k.context);
    if (ok) {
        // Rounded up to whole bytes: 1017 bits need 128 bytes, 1016 bits only 127. The public
        // value can therefore be shorter than kGroupBytes.
        cipher->m_public.resize((BN_num_bits(pub) + 7) / 8);
        BN_bn2bin(pub, reinterpret_cast<unsigned char*>(cipher->m_public.data()));
    }
    BN_clear_free(range);
    BN_clear_free(generator);
    BN_clear_free(pub);
    return ok ? std::move(cipher) : nullptr;
}

OpenSslSecretCipher::~OpenSslSecretCipher() {
    if (!m_key.isEmpty())
        OPENSSL_cleanse(m_key.data(), size_t(m_key.size()));
}

// A refused value or a failed OpenSSL call leaves m_key as it was.
bool OpenSslSecretCipher::agree(const QByteArray& peer) {
    if (peer.isEmpty() || peer.size() > kGroupBytes)
        return false;
    BIGNUM* y =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(peer.constData()), int(peer.size()), nullptr);
    BIGNUM* limit = BN_new();
    BIGNUM* one = BN_new();
    BIGNUM* shared = BN_new();
    // The shared number is padded to the full 128 bytes with leading zeros; were they dropped, a
    // side that keeps them would derive another key.
    QByteArray value(kGroupBytes, '\0');
    // 1 and p−1 (and anything outside the group) would give a shared value an observer knows.
    bool ok =
        y && limit && one && shared && BN_copy(limit, m_keys->prime) && BN_sub_word(limit, 1) &&
        BN_set_word(one, 1) && BN_cmp(y, one) > 0 && BN_cmp(y, limit) < 0 &&
        BN_mod_exp(shared, y, m_keys->secret, m_keys->prime, m_keys->context) &&
        BN_bn2binpad(shared, reinterpret_cast<unsigned char*>(value.data()), kGroupBytes) == kGroupBytes;
    if (ok)
        m_key = hkdf(value, kBlockBytes);
    // The raw shared value is wiped on failure too; only the key derived from it outlives the
    // call.
    OPENSSL_cleanse(value.data(), size_t(value.size()));
    BN_clear_free(y);
    BN_clear_free(limit);
    BN_clear_free(one);
    BN_clear_free(shared);
    return ok;
}

std::optional<QByteArray> OpenSslSecretCipher::decrypt(const QByteArray& iv,
                                                       const QByteArray& cipherText) const {
    // OpenSSL reads 16 bytes at the IV pointer without knowing its length, so the size is checked
    // here. Padded CBC output is at least one block and always whole blocks.
    if (m_key.isEmpty() || iv.size() != kBlockBytes || cipherText.isEmpty() ||
        cipherText.size() % kBlockBytes != 0)
        return std::nullopt;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    QByteArray plain(cipherText.size() + kBlockBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0;
    int last = 0;
    // The cipher's own padding check is PKCS#7's: a wrong key or a damaged message fails in Final.
    const bool ok = context &&
                    EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr,
                                       reinterpret_cast<const unsigned char*>(m_key.constData()),
                                       reinterpret_cast<const unsigned char*>(iv.constData())) == 1 &&
                    EVP_DecryptUpdate(context, out, &written,
                                      reinterpret_cast<const unsigned char*>(cipherText.constData()),
                                      int(cipherText.size())) == 1 &&
                    EVP_DecryptFinal_ex(context, out + written, &last) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok) {
        // Update may have written decrypted bytes before Final failed, so they are wiped.
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        return std::nullopt;
    }
    // Update holds back the last block until Final strips its padding: 32 bytes carrying 20 of
    // text give 16 written and 4 last.
    plain.truncate(written + last);
    return plain;
}

std::optional<std::pair<QByteArray, QByteArray>> OpenSslSecretCipher::encrypt(const QByteArray& plain) const {
    if (m_key.isEmpty())
        return std::nullopt;
    // A fresh random IV for each message keeps equal texts from giving equal ciphertexts.
    QByteArray iv(kBlockBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), kBlockBytes) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // Padding adds 1 to 16 bytes, so one spare block is enough: 20 bytes become 32, and so do 16.
    QByteArray cipherText(plain.size() + kBlockBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(cipherText.data());
    int written = 0;
    int last = 0;
    const bool ok =
        context &&
        EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(m_key.constData()),
                           reinterpret_cast<const unsigned char*>(iv.constData())) == 1 &&
        EVP_EncryptUpdate(context, out, &written, reinterpret_cast<const unsigned char*>(plain.constData()),
                          int(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context, out + written, &last) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        return std::nullopt;
    cipherText.truncate(written + last);
    return std::make_pair(iv, cipherText);
}
