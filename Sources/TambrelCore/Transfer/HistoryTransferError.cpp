/*
 * Writes a transfer error as its case name, followed by the number in parentheses for the four
 * cases that carry one: version 3 prints as unsupportedTransferVersion(3), while a bad password
 * prints as plain invalidPassword.
 */
#include "Transfer/HistoryTransferError.h"

namespace tambrel {

const char* caseName(HistoryTransferError::Code code)
{
    using Code = HistoryTransferError::Code;
    // Without a default label, compilers that check enum switches can report a case left out here.
    // The return after the switch answers a value that matches no enumerator.
    switch (code) {
    case Code::unsupportedTransferVersion:
        return "unsupportedTransferVersion";
    case Code::unsupportedHistorySchema:
        return "unsupportedHistorySchema";
    case Code::keyDerivationFailed:
        return "keyDerivationFailed";
    case Code::randomGenerationFailed:
        return "randomGenerationFailed";
    case Code::invalidPassword:
        return "invalidPassword";
    case Code::operationInProgress:
        return "operationInProgress";
    case Code::unsupportedFormat:
        return "unsupportedFormat";
    case Code::invalidKeyDerivationParameters:
        return "invalidKeyDerivationParameters";
    case Code::invalidPasswordOrCorruptArchive:
        return "invalidPasswordOrCorruptArchive";
    case Code::unsupportedContent:
        return "unsupportedContent";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& out, const HistoryTransferError& error)
{
    out << caseName(error.code);
    // A new case that carries a number has to be listed here too, or its value is left out of the
    // text.
    switch (error.code) {
    case HistoryTransferError::Code::unsupportedTransferVersion:
    case HistoryTransferError::Code::unsupportedHistorySchema:
    case HistoryTransferError::Code::keyDerivationFailed:
    case HistoryTransferError::Code::randomGenerationFailed:
        out << '(' << error.value << ')';
        break;
    default:
        break;
    }
    return out;
}

} // namespace tambrel
