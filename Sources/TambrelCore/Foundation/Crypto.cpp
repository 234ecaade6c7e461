/*
 * Wraps OpenSSL's digests, key derivation, AES and Diffie-Hellman, and reports a failed call as an
 * empty array, false, null or nullopt rather than by throwing. Input views go through bytesOf, and
 * most OpenSSL objects sit in owning pointers, so an early return frees them. Both CBC directions
 * share one routine, and the GCM readers share one way to start a decryption, which expects the
 * layout the sealing side writes: nonce, ciphertext, tag. Several failure paths wipe the output
 * first, and the wiping helpers at the end do the same for buffers that callers hold.
 */
#include "Foundation/Crypto.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace tambrel::Crypto {
namespace {

const EVP_MD* digestOf(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::sha1:
        return EVP_sha1();
    case HashAlgorithm::sha256:
        return EVP_sha256();
    case HashAlgorithm::sha512:
        return EVP_sha512();
    }
    // Reached only by a value outside the enumerators.
    return EVP_sha256();
}

const unsigned char* bytesOf(QByteArrayView v)
{
    static const unsigned char empty = 0;
    return v.isEmpty() ? &empty : reinterpret_cast<const unsigned char*>(v.data());
}

// Owns an OpenSSL object and hands it back to `release` when it goes.
template <auto release>
struct ReleasedWith
{
    // The release function is a template argument, so the deleter carries no state. unique_ptr
    // does not call it for a null pointer.
    template <class T>
    void operator()(T* object) const
    {
        release(object);
    }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, ReleasedWith<EVP_CIPHER_CTX_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, ReleasedWith<EVP_PKEY_CTX_free>>;
using Key = std::unique_ptr<EVP_PKEY, ReleasedWith<EVP_PKEY_free>>;
using BigNumber = std::unique_ptr<BIGNUM, ReleasedWith<BN_clear_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, ReleasedWith<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, ReleasedWith<OSSL_PARAM_free>>;

// A key of the 1024-bit MODP group of RFC 2409: its parameters alone, or with a public key.
Key modp1024Key(const BIGNUM* publicKey)
{
    // The builder keeps references to the numbers pushed into it, so prime, generator and
    // publicKey must stay alive until OSSL_PARAM_BLD_to_param has copied them.
    const BigNumber prime(BN_get_rfc2409_prime_1024(nullptr));
    const BigNumber generator(BN_new());
    const ParamBuilder builder(OSSL_PARAM_BLD_new());
    // The null checks come first in the chain, so the pushes after them run only on objects that
    // exist.
    if (!prime || !generator || !builder || BN_set_word(generator.get(), 2) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_P, prime.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_G, generator.get()) != 1 ||
        (publicKey && OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey) != 1)) {
        return nullptr;
    }
    const Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    const KeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    EVP_PKEY* key = nullptr;
    // The selection has to match what was pushed: without a public key only the group's parameters
    // are imported, which is enough to generate a pair from.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, publicKey ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEY_PARAMETERS,
                          params.get()) != 1) {
        return nullptr;
    }
    return Key(key);
}

// AES-CBC with PKCS#7 padding in either direction; see aesCbcEncrypt.
std::optional<QByteArray> aesCbc(bool encrypt, QByteArrayView key, QByteArrayView iv, QByteArrayView input)
{
    // The key length picks the cipher: 16 bytes for AES-128, 32 for AES-256. A 24-byte key is
    // refused like any other length.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                               : key.size() == 32 ? EVP_aes_256_cbc()
                                                  : nullptr;
    // The cap of 2^30 bytes keeps the input length, and the output with its extra block, inside
    // the int that OpenSSL takes.
    if (!cipher || iv.size() != kAesCbcIvSize || input.size() > (qsizetype(1) << 30)) {
        return std::nullopt;
    }
    const int enc = encrypt ? 1 : 0;
    CipherContext ctx(EVP_CIPHER_CTX_new());
    // Padding adds 1 to 16 bytes, so one extra block is enough: 32 bytes of plaintext become 48,
    // and 5 become 16.
    QByteArray out(input.size() + kAesCbcIvSize, Qt::Uninitialized);
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int last = 0;
    // Update holds back what does not fill a block, and when decrypting also the last block. Final
    // then writes the remainder behind the `written` bytes and, when decrypting, checks the
    // padding.
    const bool ok =
        ctx && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, bytesOf(key), bytesOf(iv), enc) == 1 &&
        EVP_CipherUpdate(ctx.get(), outBytes, &written, bytesOf(input), static_cast<int>(input.size())) ==
            1 &&
        EVP_CipherFinal_ex(ctx.get(), outBytes + written, &last) == 1;
    if (!ok) {
        // Whatever was decrypted before the padding turned out wrong is not left behind.
        wipe(out);
        return std::nullopt;
    }
    if (!encrypt) {
        // The padding's bytes, past the plaintext, hold nothing secret but go all the same.
        OPENSSL_cleanse(outBytes + written + last, static_cast<size_t>(out.size() - written - last));
    }
    // Encrypting 20 bytes reserves 36; Update writes 16 and Final 16, so 32 remain.
    out.truncate(written + last);
    return out;
}

} // namespace

QByteArray hash(HashAlgorithm algorithm, QByteArrayView data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytesOf(data), static_cast<size_t>(data.size()), out, &length, digestOf(algorithm),
                   nullptr) != 1) {
        // An empty array marks failure; it cannot be mistaken for a digest, since these have 20,
        // 32 or 64 bytes.
        return QByteArray();
    }
    return QByteArray(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
}

QString hexLower(QByteArrayView bytes)
{
    // fromRawData wraps the bytes without copying, which is sound here because the wrapper is gone
    // by the end of the statement. The bytes 0x0A 0xFF give "0aff".
    return QString::fromLatin1(QByteArray::fromRawData(bytes.data(), bytes.size()).toHex());
}

std::optional<QByteArray> randomBytes(qsizetype count)
{
    QByteArray out(count, Qt::Uninitialized);
    // A count of 0 skips the generator and returns an empty array, which is a success and not
    // nullopt.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        return std::nullopt;
    }
    return out;
}

QByteArray hmac(HashAlgorithm algorithm, QByteArrayView key, QByteArrayView data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(digestOf(algorithm), bytesOf(key), static_cast<int>(key.size()), bytesOf(data),
              static_cast<size_t>(data.size()), out, &length)) {
        // Failure gives an empty array, so a caller that goes on to index the result must check
        // for it.
        return QByteArray();
    }
    QByteArray result(reinterpret_cast<const char*>(out), static_cast<qsizetype>(length));
    // The result has its own copy by now; the one on the stack is cleared because a MAC may itself
    // serve as a key or code.
    OPENSSL_cleanse(out, sizeof out);
    return result;
}

std::optional<QByteArray> hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info,
                                     qsizetype length)
{
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf) {
        return std::nullopt;
    }
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the algorithm, so this one can go at once, before the
    // null check.
    EVP_KDF_free(kdf);
    if (!ctx) {
        return std::nullopt;
    }
    // The parameters only point at their data, so this array and the input views must outlive the
    // derive call. It is a writable array because the construct function takes a char*; the length
    // 0 passed with it makes OpenSSL measure the string.
    char digest[] = "SHA256";
    // Room for digest, key, salt, info and the end marker. Another parameter needs a larger array.
    OSSL_PARAM params[5];
    size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(bytesOf(inputKey)),
                                          static_cast<size_t>(inputKey.size()));
    // An empty salt means a salt of zeros, which OpenSSL also uses when none is given.
    if (!salt.isEmpty()) {
        params[n++] = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(bytesOf(salt)), static_cast<size_t>(salt.size()));
    }
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(bytesOf(info)), static_cast<size_t>(info.size()));
    // OpenSSL finds the end of the list by this marker. Without a salt it lands in slot 3, with
    // one in slot 4.
    params[n] = OSSL_PARAM_construct_end();
    QByteArray out(length, Qt::Uninitialized);
    const int ok = EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()),
                                  static_cast<size_t>(length), params);
    EVP_KDF_CTX_free(ctx);
    if (ok != 1) {
        wipe(out);
        return std::nullopt;
    }
    return out;
}

std::optional<QByteArray> pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int rounds,
                                           qsizetype length)
{
    // Rejected before the buffer is made, so a zero or negative length does not reach the
    // allocation.
    if (rounds <= 0 || length <= 0) {
        return std::nullopt;
    }
    QByteArray out(length, Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(bytesOf(password)), static_cast<int>(password.size()),
                          bytesOf(salt), static_cast<int>(salt.size()), rounds, EVP_sha256(),
                          static_cast<int>(length), reinterpret_cast<unsigned char*>(out.data())) != 1) {
        wipe(out);
        return std::nullopt;
    }
    return out;
}

// Builds nonce, ciphertext and tag in one buffer. GCM adds no padding, so the ciphertext is as
// long as the plaintext and each part's offset is known beforehand. A caller that passes its own
// nonce must not use it twice with the same key, since GCM's secrecy and authentication both
// depend on that.
std::optional<QByteArray> aesGcmSeal(QByteArrayView key, QByteArrayView plaintext,
                                     std::optional<QByteArrayView> nonce, QByteArrayView associatedData,
                                     const std::atomic<bool>* stop)
{
    if (key.size() != kAesGcmKeySize || (nonce && nonce->size() != kAesGcmNonceSize)) {
        return std::nullopt;
    }
    QByteArray out(kAesGcmNonceSize + plaintext.size() + kAesGcmTagSize, Qt::Uninitialized);
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    if (nonce) {
        std::copy(nonce->begin(), nonce->end(), out.begin());
    } else if (RAND_bytes(outBytes, static_cast<int>(kAesGcmNonceSize)) != 1) {
        return std::nullopt;
    }
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // Three steps in a fixed order: choose the cipher, set the nonce length, then hand over key
    // and nonce. The nonce is read using the length set before it.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kAesGcmNonceSize), nullptr) !=
            1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), outBytes) != 1) {
        return std::nullopt;
    }
    // A null output pointer tells OpenSSL that these bytes are associated data: authenticated but
    // not encrypted. They must go in before the first piece of plaintext.
    if (!associatedData.isEmpty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(associatedData),
                                                       static_cast<int>(associatedData.size())) != 1) {
        return std::nullopt;
    }
    // OpenSSL takes int lengths: feed large inputs in pieces, small enough that a caller that
    // stops waiting is answered within one of them.
    qsizetype done = 0;
    constexpr qsizetype kChunk = qsizetype(8) << 20;
    while (done < plaintext.size()) {
        // Tested before each piece of 8 MiB, so 20 MiB are sealed as 8, 8 and 4 with three tests.
        // Relaxed order is enough, because the flag is used only to stop and not to publish other
        // data. Once the last piece has begun, the sealing runs to its end.
        if (stop && stop->load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        const qsizetype piece = std::min(kChunk, plaintext.size() - done);
        if (EVP_EncryptUpdate(ctx.get(), outBytes + kAesGcmNonceSize + done, &len, bytesOf(plaintext) + done,
                              static_cast<int>(piece)) != 1) {
            return std::nullopt;
        }
        done += len;
    }
    // Final writes no bytes in GCM but completes the tag, which can be fetched only afterwards.
    // The tag goes right behind the ciphertext.
    if (EVP_EncryptFinal_ex(ctx.get(), outBytes + kAesGcmNonceSize + done, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize),
                            outBytes + kAesGcmNonceSize + plaintext.size()) != 1) {
        return std::nullopt;
    }
    return out;
}

namespace {

// An AES-256-GCM decryption under `key` with the nonce at `nonce`, the associated data taken;
// null when OpenSSL refuses any of it.
CipherContext startGcmDecryption(QByteArrayView key, const unsigned char* nonce, QByteArrayView associatedData)
{
    // Follows the same order as aesGcmSeal: cipher, nonce length, key and nonce, then associated
    // data. The associated data must equal what was given when sealing, or the tag check at the
    // end fails.
    CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kAesGcmNonceSize), nullptr) !=
            1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), nonce) != 1) {
        return nullptr;
    }
    if (!associatedData.isEmpty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(associatedData),
                                                       static_cast<int>(associatedData.size())) != 1) {
        return nullptr;
    }
    return ctx;
}

// Decrypts and authenticates the combined box at `in` (nonce || ciphertext || tag) into `out`,
// which is either disjoint from the box or exactly its ciphertext (in place). On failure the
// bytes written to `out` are overwritten.
bool aesGcmDecrypt(QByteArrayView key, const unsigned char* in, qsizetype cipherLength,
                   QByteArrayView associatedData, unsigned char* out)
{
    // A failure here comes before anything has been written to `out`, so there is nothing to
    // overwrite.
    const CipherContext ctx = startGcmDecryption(key, in, associatedData);
    if (!ctx) {
        return false;
    }
    int len = 0;
    // OpenSSL takes int lengths: feed large inputs in pieces.
    qsizetype done = 0;
    // 2^30 still fits an int. A box of 2.5 GiB goes through in pieces of 1, 1 and 0.5 GiB.
    constexpr qsizetype kChunk = 1 << 30;
    bool ok = true;
    while (ok && done < cipherLength) {
        const qsizetype piece = std::min(kChunk, cipherLength - done);
        ok = EVP_DecryptUpdate(ctx.get(), out + done, &len, in + kAesGcmNonceSize + done,
                               static_cast<int>(piece)) == 1;
        done += ok ? len : 0;
    }
    // The expected tag has to be set before Final, which compares it with the computed one; until
    // then the decrypted bytes are unverified. The const_cast is there because the control call
    // takes a plain void*, though it only copies the tag from it.
    ok = ok &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize),
                             const_cast<unsigned char*>(in + kAesGcmNonceSize + cipherLength)) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), out + done, &len) == 1;
    if (!ok && cipherLength > 0) {
        // Unauthenticated plaintext is never left behind.
        OPENSSL_cleanse(out, static_cast<size_t>(cipherLength));
    }
    return ok;
}

} // namespace

// Answers whether aesGcmOpen would accept the box, without building the plaintext as a whole, so
// memory use stays the same for a box of any size.
bool aesGcmAuthentic(QByteArrayView key, QByteArrayView combined, QByteArrayView associatedData)
{
    // The smallest acceptable box is nonce and tag alone, which holds an empty plaintext. The
    // check also keeps cipherLength from going negative.
    if (key.size() != kAesGcmKeySize || combined.size() < kAesGcmNonceSize + kAesGcmTagSize) {
        return false;
    }
    const qsizetype cipherLength = combined.size() - kAesGcmNonceSize - kAesGcmTagSize;
    const auto* in = reinterpret_cast<const unsigned char*>(combined.data());
    const CipherContext ctx = startGcmDecryption(key, in, associatedData);
    if (!ctx) {
        return false;
    }
    int len = 0;
    // The plaintext passes through a small buffer of its own, wiped afterwards: only the tag's
    // verdict is wanted.
    constexpr qsizetype kPiece = qsizetype(64) << 10;
    std::vector<unsigned char> scratch(static_cast<size_t>(kPiece) + 16);
    bool ok = true;
    // Each piece overwrites the one before: 150 KiB pass as 64, 64 and 22. `done` advances by the
    // full piece size, which ends the loop after a shorter last piece.
    for (qsizetype done = 0; ok && done < cipherLength; done += kPiece) {
        const qsizetype piece = std::min(kPiece, cipherLength - done);
        ok = EVP_DecryptUpdate(ctx.get(), scratch.data(), &len, in + kAesGcmNonceSize + done,
                               static_cast<int>(piece)) == 1;
    }
    ok = ok &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize),
                             const_cast<unsigned char*>(in + kAesGcmNonceSize + cipherLength)) == 1 &&
         EVP_DecryptFinal_ex(ctx.get(), scratch.data(), &len) == 1;
    // Runs for a good tag and a bad one alike, since the buffer holds decrypted bytes in both
    // cases.
    OPENSSL_cleanse(scratch.data(), scratch.size());
    return ok;
}

std::optional<QByteArray> aesGcmOpen(QByteArrayView key, QByteArrayView combined,
                                     QByteArrayView associatedData)
{
    if (key.size() != kAesGcmKeySize || combined.size() < kAesGcmNonceSize + kAesGcmTagSize) {
        return std::nullopt;
    }
    const qsizetype cipherLength = combined.size() - kAesGcmNonceSize - kAesGcmTagSize;
    // A box with an empty plaintext gives an empty array, while nullopt means failure; callers
    // have to test the optional and not the size.
    QByteArray out(cipherLength, Qt::Uninitialized);
    if (!aesGcmDecrypt(key, reinterpret_cast<const unsigned char*>(combined.data()), cipherLength,
                       associatedData, reinterpret_cast<unsigned char*>(out.data()))) {
        return std::nullopt;
    }
    return out;
}

// Leaves the plaintext inside `combined`, starting kAesGcmNonceSize bytes in, and returns its
// length; the nonce before it and the tag after it stay. A failed tag check overwrites the
// ciphertext, so the same buffer cannot be tried again with another key.
std::optional<qsizetype> aesGcmOpenInPlace(QByteArrayView key, QByteArray& combined,
                                           QByteArrayView associatedData)
{
    if (key.size() != kAesGcmKeySize || combined.size() < kAesGcmNonceSize + kAesGcmTagSize) {
        return std::nullopt;
    }
    const qsizetype cipherLength = combined.size() - kAesGcmNonceSize - kAesGcmTagSize;
    // The non-const data() detaches a shared buffer first, so other holders of the array keep
    // their ciphertext.
    auto* box = reinterpret_cast<unsigned char*>(combined.data());
    if (!aesGcmDecrypt(key, box, cipherLength, associatedData, box + kAesGcmNonceSize)) {
        return std::nullopt;
    }
    return cipherLength;
}

std::optional<QByteArray> aesCbcEncrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView plaintext)
{
    return aesCbc(true, key, iv, plaintext);
}

// A result means that the padding was well formed, not that the key was the right one; CBC carries
// no tag to tell.
std::optional<QByteArray> aesCbcDecrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView ciphertext)
{
    return aesCbc(false, key, iv, ciphertext);
}

void Modp1024KeyPair::Free::operator()(evp_pkey_st* key) const
{
    EVP_PKEY_free(key);
}

std::optional<Modp1024KeyPair> Modp1024KeyPair::generate()
{
    // The key made here holds only the group. The generation below takes prime and generator from
    // it and produces a separate key object.
    const Key parameters = modp1024Key(nullptr);
    if (!parameters) {
        return std::nullopt;
    }
    const KeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, parameters.get(), nullptr));
    EVP_PKEY* pair = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_generate(ctx.get(), &pair) != 1) {
        return std::nullopt;
    }
    // Hands the raw key to the new object; from here on it is freed through Free.
    return Modp1024KeyPair(pair);
}

QByteArray Modp1024KeyPair::publicKey() const
{
    // Starting from null makes OpenSSL allocate the number, which BigNumber then owns and frees.
    BIGNUM* number = nullptr;
    if (!m_key || EVP_PKEY_get_bn_param(m_key.get(), OSSL_PKEY_PARAM_PUB_KEY, &number) != 1) {
        return QByteArray();
    }
    const BigNumber publicKey(number);
    QByteArray out(kModp1024Size, Qt::Uninitialized);
    // Written big-endian and padded with leading zeros to the fixed size. A key whose value needs
    // only 127 bytes still gives 128, with a zero in front.
    if (BN_bn2binpad(publicKey.get(), reinterpret_cast<unsigned char*>(out.data()),
                     static_cast<int>(out.size())) != kModp1024Size) {
        return QByteArray();
    }
    return out;
}

std::optional<QByteArray> Modp1024KeyPair::sharedSecret(QByteArrayView peerPublicKey) const
{
    // Bounds the work before a number is built from the peer's bytes. Shorter and longer input
    // than the usual size is let through, because leading zeros do not change the value.
    if (!m_key || peerPublicKey.size() > 4 * kModp1024Size) {
        return std::nullopt;
    }
    const BigNumber number(
        BN_bin2bn(bytesOf(peerPublicKey), static_cast<int>(peerPublicKey.size()), nullptr));
    // A null peer is not handled here but by the first test of the chain below, which then skips
    // the derivation.
    const Key peer = number ? modp1024Key(number.get()) : nullptr;
    const KeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr));
    QByteArray out(kModp1024Size, Qt::Uninitialized);
    // Goes in as the room available and comes back as the bytes written, which the last test of
    // the chain compares with the full size.
    size_t length = static_cast<size_t>(out.size());
    // The peer's key is checked to lie in the group (1 < key < p - 1); the secret keeps its
    // leading zeros, so that it always has the prime's length.
    const bool ok = peer && ctx && EVP_PKEY_derive_init(ctx.get()) == 1 &&
                    EVP_PKEY_CTX_set_dh_pad(ctx.get(), 1) == 1 &&
                    EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 1) == 1 &&
                    EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length) == 1 &&
                    length == static_cast<size_t>(kModp1024Size);
    if (!ok) {
        wipe(out);
        return std::nullopt;
    }
    return out;
}

// Has three outcomes: a shared buffer is only let go, a buffer held alone is zeroed and then
// released, and an empty array is just cleared. The caller's array is empty afterwards in each
// case.
void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty() && !bytes.isDetached()) {
        // Someone else shares this buffer; wiping it would change their copy. Drop our reference.
        bytes = QByteArray();
        return;
    }
    if (!bytes.isEmpty()) {
        // Never optimised away, and as fast as memset on large buffers (the opened history).
        explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    }
    bytes.clear();
}

void wipe(QString& text)
{
    if (!text.isEmpty() && text.isDetached()) {
        // size() counts UTF-16 units of two bytes, so 10 units mean 20 bytes to clear. A shared
        // text is left as it is for its other holders, and only this reference is dropped.
        explicit_bzero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    }
    text.clear();
}

// Clears the part of a buffer that a reader has already left behind, from m_wiped up to the last
// step boundary at or before `position`. The caller must not need anything before `position`
// again. The mask works only while kStep is a power of two.
void WipeBehind::passed(const char* position)
{
    // Up to a step boundary, so that whole huge pages go back at once.
    const auto boundary = reinterpret_cast<uintptr_t>(position) & ~(uintptr_t(kStep) - 1);
    char* const until = std::min(m_end, reinterpret_cast<char*>(boundary));
    // A position in the same step as before, or further back, changes nothing, so calling this
    // often is cheap.
    if (until <= m_wiped) {
        return;
    }
    // Zeroing comes before madvise, so that the partial pages at the edges are cleared too, and
    // the contents are gone even if the kernel refuses the advice.
    explicit_bzero(m_wiped, static_cast<size_t>(until - m_wiped));
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds inwards, the start up and the end down, so that no page with unread bytes or a
    // neighbour's data is dropped. With 4096-byte pages, 0x1010 to 0x5000 gives back 0x2000 to
    // 0x5000; the bytes below 0x2000 are only zeroed.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(m_wiped) + page - 1) & ~(page - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(until) & ~(page - 1);
    if (last > first) {
        // Private anonymous memory: the pages read as zeros when touched again.
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
    m_wiped = until;
    m_wipedAny = true;
}

// Clears what passed() left, including the tail after the last step boundary, without giving pages
// back. Afterwards m_wiped equals m_end, so a further call of either method does nothing.
void WipeBehind::finish()
{
    if (m_end > m_wiped) {
        explicit_bzero(m_wiped, static_cast<size_t>(m_end - m_wiped));
    }
    m_wiped = m_end;
}

} // namespace tambrel::Crypto
