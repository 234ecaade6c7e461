/*
 * Turns a store failure into one line of text by visiting variants: the outer visit picks the
 * failing component, and where that component's error is itself a variant, a second visit picks
 * the case. Cipher failures reach describeCipher by two routes, directly after "archive: " and
 * through the history overlay after "overlay row: ", so its wording has to read well after either
 * prefix. Nothing is stored, and no visit has a catch-all handler.
 */
#include "Store/EncryptedArchiveStoreFailure.h"

namespace tambrel {
namespace {

// Inherits the call operator of each lambda it is built from; the using line puts them into one
// overload set, as calls through several bases would otherwise be ambiguous.
template <class... Ts> struct Overloaded : Ts...
{
    using Ts::operator()...;
};
// Lets the lambda types, which have no names to write out, be deduced from the braces at each
// visit.
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

QString describeCipher(const BrelCipherFailure& failure)
{
    return std::visit(
        Overloaded{
            [](const BrelCipherError& e) {
                if (e.kind == BrelCipherError::Case::stopped) {
                    return QStringLiteral("sealing given up");
                }
                // Whatever is neither stopped nor invalidKey gets the schema words, so a kind
                // added to the enum would be reported as a schema problem too.
                return e.kind == BrelCipherError::Case::invalidKey
                           ? QStringLiteral("the key is not 32 bytes long")
                           : QStringLiteral("unsupported archive schema %1").arg(e.schemaVersion);
            },
            [](const AesGcmError& e) {
                // Without a default label the compiler can warn about an enumerator that has no
                // case; the return after the switch serves encryptionFailed and any value outside
                // the enum.
                switch (e.kind) {
                case AesGcmError::Case::tooShort:
                    return QStringLiteral("sealed data too short");
                case AesGcmError::Case::authenticationFailed:
                    return QStringLiteral("sealed data damaged or sealed under another key");
                case AesGcmError::Case::encryptionFailed:
                    break;
                }
                return QStringLiteral("sealing failed");
            },
            // The decoder's message may quote decrypted content; it is not logged.
            [](const JsonError&) { return QStringLiteral("undecodable archive content"); },
        },
        failure);
}

} // namespace

QString describeFailure(const EncryptedArchiveStoreFailure& failure)
{
    return std::visit(
        Overloaded{
            [](const KeychainKeyStoreError& e) {
                // The random source case has fixed words and drops the message; the other kinds
                // pass the message through.
                return e.kind == KeychainKeyStoreError::Kind::randomGenerationFailed
                           ? QStringLiteral("secret service key: random source failed")
                           : QStringLiteral("secret service key: %1").arg(e.message);
            },
            [](const LocalKeyFileStoreFailure& e) {
                return std::visit(
                    Overloaded{
                        [](const LocalKeyFileStoreError& own) {
                            return own.kind == LocalKeyFileStoreError::Case::invalidKey
                                       ? QStringLiteral("key file: not 32 bytes long")
                                       : QStringLiteral("key file: random source failed (%1)")
                                             .arg(own.status);
                        },
                        [](const FileSystemError& fs) { return QStringLiteral("key file: ") + fs.message(); },
                    },
                    e);
            },
            [](const BrelCipherFailure& e) { return QStringLiteral("archive: ") + describeCipher(e); },
            [](const EncryptedHistoryOverlayFailure& e) {
                return std::visit(
                    Overloaded{
                        [](const EncryptedHistoryOverlayError& own) {
                            return own.kind == EncryptedHistoryOverlayError::Case::invalidRecord
                                       ? QStringLiteral("overlay: invalid row")
                                       : QStringLiteral("overlay database: ") + own.message;
                        },
                        [](const BrelCipherFailure& cipher) {
                            // Two prefixes join here: a row that is too short reads "overlay row:
                            // sealed data too short".
                            return QStringLiteral("overlay row: ") + describeCipher(cipher);
                        },
                        [](const FileSystemError& fs) { return QStringLiteral("overlay: ") + fs.message(); },
                    },
                    e);
            },
            [](const FileSystemError& e) { return e.message(); },
            [](const ArchiveKeyMissingError& e) {
                // Only the location goes into the line; the mode is left out.
                return QStringLiteral("the key is missing (%1) while files sealed under it exist")
                    .arg(e.location);
            },
            [](const ArchiveWrongKeyError& e) {
                return QStringLiteral("the key (%1) opens none of the files sealed beside it, and no kept "
                                      "key does")
                    .arg(e.location);
            },
        },
        failure);
}

} // namespace tambrel
