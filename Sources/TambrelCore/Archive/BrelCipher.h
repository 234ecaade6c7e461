#pragma once

#include "Foundation/Expected.h"
#include "Foundation/JsonCoding.h"
#include "History/BrelArchive.h"

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <cstdint>
#include <variant>
#include <vector>

namespace tambrel {

// Failures of BrelCipher's own checks.
struct BrelCipherError
{
    enum class Case
    {
        unsupportedSchema, // decrypted and decoded, but the schema version is neither 1 nor 2
        invalidKey,        // the key is not exactly 32 bytes long
        stopped,           // the caller's stop flag ended a seal (see seal)
    };

    Case kind = Case::invalidKey;
    int64_t schemaVersion = 0; // the archive's version, for unsupportedSchema only

    static BrelCipherError unsupportedSchema(int64_t version) { return {Case::unsupportedSchema, version}; }
    static BrelCipherError invalidKey() { return {Case::invalidKey, 0}; }
    static BrelCipherError stopped() { return {Case::stopped, 0}; }

    bool operator==(const BrelCipherError&) const = default;
};

// Failures of the AES-256-GCM layer beneath the archive format.
struct AesGcmError
{
    enum class Case
    {
        tooShort,             // fewer bytes than a nonce and a tag
        authenticationFailed, // damaged data or another key: the two cannot be told apart
        encryptionFailed,     // the cipher or the nonce source failed while sealing
    };

    Case kind = Case::authenticationFailed;

    bool operator==(const AesGcmError&) const = default;
};

// Every way seal and open can fail: the cipher's own checks, the AES-GCM layer, or the JSON
// decoder, each kept as its own kind so callers can tell them apart.
using BrelCipherFailure = std::variant<BrelCipherError, AesGcmError, JsonError>;

// Seals a history document into the archive file format and opens it again. The file is the
// AES-256-GCM combined box of the document's compact JSON: nonce (12 bytes, fresh for every seal)
// || ciphertext || tag (16 bytes), with no header and no additional data; the schema version is
// only inside the JSON. Stateless: every member may be called from any thread. Keys are borrowed
// for the call; plaintext copies made here are left out of core dumps and wiped before returning.
struct BrelCipher
{
    static constexpr qsizetype keyByteCount = 32;

    // The complete archive file content. A key of another length fails with invalidKey before any
    // other work. With `stop`, read at each clip of the document and between pieces of a few MiB
    // of its encryption, the seal fails with stopped once it is true (for a caller that no longer
    // waits for it).
    [[nodiscard]] static Expected<QByteArray, BrelCipherFailure>
    seal(const BrelArchive& archive, QByteArrayView keyData, const std::atomic<bool>* stop = nullptr);
    // The same for the document of `schemaVersion` holding `items`, without a copy of them.
    [[nodiscard]] static Expected<QByteArray, BrelCipherFailure>
    seal(int64_t schemaVersion, const std::vector<ClipItem>& items, QByteArrayView keyData,
         const std::atomic<bool>* stop = nullptr);

    // The document in `data`, or the first failure: invalidKey, the AES-GCM layer's error (too
    // short or not authentic), the JSON decoder's error, or unsupportedSchema. Never a part of a
    // document.
    [[nodiscard]] static Expected<BrelArchive, BrelCipherFailure> open(QByteArrayView data,
                                                                       QByteArrayView keyData);

    // Whether `data` was sealed under the key and is whole (it authenticates), whatever its
    // document holds; none of its plaintext is kept.
    static bool sealedUnder(QByteArrayView data, QByteArrayView keyData);

    // Spare capacity past the end of a sealed buffer that lets openInPlace read it where it lies.
    static constexpr qsizetype inPlaceSpareCapacity = 64;

    // How openInPlace treats the decrypted text while it reads the document.
    enum class Plaintext
    {
        keptUntilRead,   // wiped once the document is read
        givenBackAsRead, // wiped and its memory given back to the system behind the reader, so the
                         // text and the clips decoded from it are never both resident whole; a
                         // document the fast reader refuses then fails with that reader's message
                         // (see BrelArchive::decodeWipingBehind)
    };

    // The same as open, with the same results and failures, but working in `sealed` itself: the
    // ciphertext is decrypted over itself and the document read from there, so no second buffer
    // of the file's size is made (one copy is made when `sealed` lacks inPlaceSpareCapacity
    // bytes of spare capacity or is shared). `sealed` is wiped and emptied whatever the outcome.
    [[nodiscard]] static Expected<BrelArchive, BrelCipherFailure>
    openInPlace(QByteArray& sealed, QByteArrayView keyData, Plaintext plaintext = Plaintext::keptUntilRead);
};

} // namespace tambrel
