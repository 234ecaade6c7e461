#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

struct evp_pkey_st; // OpenSSL's EVP_PKEY

namespace tambrel::Crypto {

// Thin wrappers over OpenSSL 3 libcrypto. All functions are thread-safe. Functions that can fail
// return nothing instead of a partial result.

enum class HashAlgorithm
{
    sha1,
    sha256,
    sha512
};

QByteArray hash(HashAlgorithm algorithm, QByteArrayView data);
inline QByteArray sha256(QByteArrayView data) { return hash(HashAlgorithm::sha256, data); }

// Lower-case hexadecimal digits of the bytes.
QString hexLower(QByteArrayView bytes);

// Cryptographically secure random bytes; nothing when the generator fails.
std::optional<QByteArray> randomBytes(qsizetype count);

QByteArray hmac(HashAlgorithm algorithm, QByteArrayView key, QByteArrayView data);

// HKDF-SHA256 (RFC 5869) with the given salt (may be empty) and info.
std::optional<QByteArray> hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info,
                                     qsizetype length);

// PBKDF2-HMAC-SHA256 (RFC 8018).
std::optional<QByteArray> pbkdf2HmacSha256(QByteArrayView password, QByteArrayView salt, int rounds,
                                           qsizetype length);

inline constexpr qsizetype kAesGcmKeySize = 32;
inline constexpr qsizetype kAesGcmNonceSize = 12;
inline constexpr qsizetype kAesGcmTagSize = 16;

// AES-256-GCM sealing into the combined layout nonce (12) || ciphertext || tag (16).
// A fresh random nonce is used unless one is given. Nothing when the key is not 32 bytes, the
// given nonce is not 12 bytes or the cipher fails. With `stop`, read between pieces of a few MiB,
// nothing once it is true (for a caller that no longer waits for a large seal).
std::optional<QByteArray> aesGcmSeal(QByteArrayView key, QByteArrayView plaintext,
                                     std::optional<QByteArrayView> nonce = std::nullopt,
                                     QByteArrayView associatedData = {},
                                     const std::atomic<bool>* stop = nullptr);

// Whether the combined layout authenticates under the key (it was sealed with this key and is
// whole), without keeping any of its plaintext: it is decrypted in small pieces into a buffer
// that is wiped. False on the same failures as aesGcmOpen.
bool aesGcmAuthentic(QByteArrayView key, QByteArrayView combined, QByteArrayView associatedData = {});

// Opens the combined layout; nothing when the key is not 32 bytes, the box is shorter than
// nonce and tag, or authentication fails.
std::optional<QByteArray> aesGcmOpen(QByteArrayView key, QByteArrayView combined, QByteArrayView associatedData = {});
// The same, in place: the ciphertext in `combined` is decrypted over itself, so the plaintext is
// bytes kAesGcmNonceSize to kAesGcmNonceSize + the returned length of `combined` (the tag stays
// behind it). No second buffer is made. Nothing on the same failures as aesGcmOpen; the bytes
// that were decrypted before authentication failed are then overwritten.
std::optional<qsizetype> aesGcmOpenInPlace(QByteArrayView key, QByteArray& combined,
                                           QByteArrayView associatedData = {});

inline constexpr qsizetype kAesCbcIvSize = 16;

// AES-CBC with PKCS#7 padding: AES-128 under a 16-byte key, AES-256 under a 32-byte one. Nothing
// when the key or the 16-byte IV has another size, the cipher fails or (decrypting) the ciphertext
// is not whole blocks or its padding is wrong; a failed decryption leaves no plaintext behind.
// There is no authentication: a caller checks what it decrypted.
std::optional<QByteArray> aesCbcEncrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView plaintext);
std::optional<QByteArray> aesCbcDecrypt(QByteArrayView key, QByteArrayView iv, QByteArrayView ciphertext);

// Bytes of a number of the 1024-bit MODP group below.
inline constexpr qsizetype kModp1024Size = 128;

// A Diffie-Hellman key pair in the 1024-bit MODP group of RFC 2409 (the "Second Oakley Group",
// generator 2). The private key stays inside OpenSSL, which clears it when the pair is destroyed.
// Move-only; one pair is used from one thread at a time.
class Modp1024KeyPair
{
public:
    // A fresh pair; nothing when the generator fails.
    static std::optional<Modp1024KeyPair> generate();

    // The public key, big-endian, padded with leading zeros to kModp1024Size bytes.
    QByteArray publicKey() const;

    // The shared secret with a peer's public key (big-endian bytes, leading zeros allowed), itself
    // big-endian and padded with leading zeros to kModp1024Size bytes. Nothing when the peer's key
    // is no valid public key of the group (0, 1, p - 1 or not below p). Key material: the caller
    // wipes it.
    std::optional<QByteArray> sharedSecret(QByteArrayView peerPublicKey) const;

private:
    struct Free
    {
        void operator()(evp_pkey_st* key) const;
    };
    explicit Modp1024KeyPair(evp_pkey_st* key) : m_key(key) {}

    std::unique_ptr<evp_pkey_st, Free> m_key;
};

// Overwrites the bytes (detaching first only if shared, so the wiped buffer is the one held).
void wipe(QByteArray& bytes);
void wipe(QString& text);

// Wipes a QByteArray when it goes out of scope.
class WipeOnExit
{
public:
    explicit WipeOnExit(QByteArray& bytes) : m_bytes(bytes) {}
    ~WipeOnExit() { wipe(m_bytes); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    QByteArray& m_bytes;
};

// Wipes a text as its reader leaves it behind and gives the whole memory pages it has passed back
// to the system (they read as zeros afterwards), so a large plaintext does not stay resident beside
// what is decoded from it; the part not yet passed is wiped when it goes out of scope. The text
// must lie in memory of its own (a buffer of the process's heap), of which only whole pages
// between `begin` and `end` are given back.
class WipeBehind
{
public:
    WipeBehind(char* begin, char* end) : m_wiped(begin), m_end(end) {}
    ~WipeBehind() { finish(); }
    WipeBehind(const WipeBehind&) = delete;
    WipeBehind& operator=(const WipeBehind&) = delete;

    // The reader needs nothing before `position` any more. Works in steps of kStep bytes.
    void passed(const char* position);
    // Wipes what is left.
    void finish();
    // Whether part of the text was wiped already.
    bool wipedAny() const { return m_wipedAny; }

    static constexpr size_t kStep = size_t(2) << 20;

private:
    char* m_wiped;
    char* m_end;
    bool m_wipedAny = false;
};

} // namespace tambrel::Crypto
