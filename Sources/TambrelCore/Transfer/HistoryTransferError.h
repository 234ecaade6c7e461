#pragma once

#include <cstdint>
#include <ostream>

namespace tambrel {

// Why a history export could not be written or read. Equal when the case and the payload are equal.
// Payloads carry numbers from the file or from the crypto library, never a password.
struct HistoryTransferError
{
    enum class Code
    {
        unsupportedTransferVersion,      // payload: the envelope's or payload's version found
        unsupportedHistorySchema,        // payload: the archive's schema version found
        keyDerivationFailed,             // payload: the key-derivation status
        randomGenerationFailed,          // payload: the random source's status
        invalidPassword,                 // too short or too long
        operationInProgress,             // raised by the history store, never by the codec
        unsupportedFormat,               // not an export envelope, or a foreign identifier
        invalidKeyDerivationParameters,  // rounds out of range, bad salt, ciphertext too short
        invalidPasswordOrCorruptArchive, // does not authenticate, or the payload is unreadable
        unsupportedContent,              // opened, but holds a clip of a kind this version does not know
    };

    Code code = Code::unsupportedFormat;
    int64_t value = 0; // the payload of the cases that carry one, else 0

    static HistoryTransferError unsupportedTransferVersion(int64_t version)
    {
        return {Code::unsupportedTransferVersion, version};
    }
    static HistoryTransferError unsupportedHistorySchema(int64_t schema)
    {
        return {Code::unsupportedHistorySchema, schema};
    }
    static HistoryTransferError keyDerivationFailed(int32_t status)
    {
        return {Code::keyDerivationFailed, status};
    }
    static HistoryTransferError randomGenerationFailed(int32_t status)
    {
        return {Code::randomGenerationFailed, status};
    }
    static HistoryTransferError invalidPassword() { return {Code::invalidPassword, 0}; }
    static HistoryTransferError operationInProgress() { return {Code::operationInProgress, 0}; }
    static HistoryTransferError unsupportedFormat() { return {Code::unsupportedFormat, 0}; }
    static HistoryTransferError invalidKeyDerivationParameters()
    {
        return {Code::invalidKeyDerivationParameters, 0};
    }
    static HistoryTransferError invalidPasswordOrCorruptArchive()
    {
        return {Code::invalidPasswordOrCorruptArchive, 0};
    }
    static HistoryTransferError unsupportedContent() { return {Code::unsupportedContent, 0}; }

    bool operator==(const HistoryTransferError&) const = default;
};

// The case name and payload, for logs and test failure messages.
const char* caseName(HistoryTransferError::Code code);
std::ostream& operator<<(std::ostream& out, const HistoryTransferError& error);

} // namespace tambrel
