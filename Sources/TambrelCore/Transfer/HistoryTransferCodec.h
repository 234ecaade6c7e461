#pragma once

#include "Foundation/Date.h"
#include "Foundation/Expected.h"
#include "History/BrelArchive.h"
#include "History/ClipItem.h"
#include "Transfer/HistoryTransferError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tambrel {

// What a history export holds once opened.
struct DecodedHistoryTransfer
{
    Date exportedAt = 0;
    std::optional<QString> sourceAppVersion;
    std::vector<ClipItem> items; // in file order

    bool operator==(const DecodedHistoryTransfer&) const = default;
};

// The cipher refused to seal the payload; does not arise with a working random source.
struct HistoryTransferCipherFailure
{
    bool operator==(const HistoryTransferCipherFailure&) const = default;
};

using HistoryTransferEncodeError = std::variant<HistoryTransferError, HistoryTransferCipherFailure>;

// Turns clips and a password into the bytes of a portable, password-protected history export and
// back. The file's key is derived from the password (PBKDF2-HMAC-SHA256 over a random salt), so
// the file opens anywhere the password is known; it is independent of the archive key.
//
// A value holding only its round count; encode and decode are safe on any thread. Key derivation
// is deliberately slow (about 0.1 s at the default count), so callers run both off the main
// thread. The codec reads and writes no files. Password bytes and derived keys are wiped before
// the calls return, the export in the clear is left out of core dumps and wiped too; the caller's
// own password string is left as it is.
class HistoryTransferCodec
{
public:
    static constexpr const char* fileExtension = "tambrel-history";
    static constexpr int64_t currentTransferVersion = 1;
    static constexpr int64_t defaultPBKDF2Rounds = 210000;
    static constexpr int64_t minimumPBKDF2Rounds = 100000;
    static constexpr int64_t maximumPBKDF2Rounds = 1000000;
    // Passwords are counted after normalization to NFC: at least this many characters (grapheme
    // clusters) and at most maximumPasswordBytes bytes of UTF-8.
    static constexpr int64_t minimumPasswordCharacters = 8;
    static constexpr qsizetype maximumPasswordBytes = 4096;

    // The round count used by encode; stored as given (encode refuses counts out of range).
    int64_t rounds = defaultPBKDF2Rounds;

    explicit HistoryTransferCodec(int64_t rounds = defaultPBKDF2Rounds) : rounds(rounds) {}

    // The export of the clips, unchanged and in the given order, in a schema-2 history document.
    [[nodiscard]] Expected<QByteArray, HistoryTransferEncodeError>
    encode(const std::vector<ClipItem>& items, const QString& password,
           const std::optional<QString>& sourceAppVersion, Date exportedAt) const;
    // The same for a ready history document.
    [[nodiscard]] Expected<QByteArray, HistoryTransferEncodeError>
    encode(const BrelArchive& archive, const QString& password,
           const std::optional<QString>& sourceAppVersion, Date exportedAt) const;

    // Opens an export. The password is checked first, then the envelope, then the key is derived
    // and the payload opened; the first failing check decides the error. All or nothing: no clip is
    // returned unless the whole file opened.
    [[nodiscard]] Expected<DecodedHistoryTransfer, HistoryTransferError>
    decode(QByteArrayView data, const QString& password) const;
    // The same for the bytes of an export file, taken over by the call, with a small multiple of the
    // file's size at its peak: the envelope is read where it lies and the sealed payload decoded
    // from it into a buffer of its own, the file's bytes are released, the payload is decrypted
    // over itself and read clip by clip, its text wiped and given back to the system behind the
    // reader. A file with fileSpareCapacity bytes of spare capacity is never copied. `stop`, when
    // given, is read between the steps and at each clip: once it is true the work ends there and
    // the call fails with invalidPasswordOrCorruptArchive (for a caller that no longer wants the
    // result).
    [[nodiscard]] Expected<DecodedHistoryTransfer, HistoryTransferError>
    decodeFile(QByteArray file, const QString& password, const std::atomic<bool>* stop = nullptr) const;
    // Spare capacity behind an export's bytes that lets decodeFile read them where they lie.
    static constexpr qsizetype fileSpareCapacity = 64;

    // The key-derivation input of a password: the UTF-8 bytes of its NFC form, or invalidPassword
    // when that form has fewer than minimumPasswordCharacters characters or more than
    // maximumPasswordBytes bytes. The caller wipes the result.
    [[nodiscard]] static Expected<QByteArray, HistoryTransferError> passwordKeyInput(const QString& password);
};

} // namespace tambrel
