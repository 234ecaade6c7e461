#include "Transfer/HistoryTransferEnvelope.h"

#include "Foundation/Base64.h"
#include "Foundation/JsonCoding.h"
#include "Foundation/SimdJsonOnDemandReader.h"
#include "Transfer/HistoryTransferCodec.h"

#include <optional>
#include <string>

namespace tambrel {
namespace {

// The envelope's fields as they stand in the file, before their values are checked; the two byte
// strings decoded from their Base64, or nothing when that is not valid Base64.
struct RawEnvelope
{
    std::optional<QByteArray> ciphertext;
    std::string formatIdentifier;
    std::string keyDerivation;
    int64_t keyDerivationRounds = 0;
    std::optional<QByteArray> salt;
    int64_t transferVersion = 0;
};

// The sealed box with room behind it for reading the payload where it is decrypted.
std::optional<QByteArray> sealedBox(std::string_view base64)
{
    return Base64::decode(base64, HistoryTransferEnvelope::ciphertextSpareCapacity);
}

// Read with the On-Demand parser: the ciphertext's Base64 is decoded from the text where it lies,
// never copied as text.
RawEnvelope readRawOnDemand(simdjson::ondemand::document& document)
{
    simdjson::ondemand::value value;
    if (document.get_value().get(value) != simdjson::SUCCESS) {
        throw JsonDecodeFailure("HistoryTransferEnvelope: unreadable value");
    }
    const SimdJsonOnDemandReader::Value taken =
        SimdJsonOnDemandReader::Value::take(value, 1, "HistoryTransferEnvelope");
    const SimdJsonOnDemandReader r(taken, "HistoryTransferEnvelope");
    RawEnvelope raw;
    raw.ciphertext = sealedBox(r.requiredText("ciphertext"));
    raw.formatIdentifier = std::string(r.requiredText("formatIdentifier"));
    raw.keyDerivation = std::string(r.requiredText("keyDerivation"));
    raw.keyDerivationRounds = r.requiredInt64("keyDerivationRounds");
    raw.salt = Base64::decode(r.requiredText("salt"));
    raw.transferVersion = r.requiredInt64("transferVersion");
    return raw;
}

} // namespace

QByteArray HistoryTransferEnvelope::encode() const
{
    // Inserted in ascending key order; the ordered JSON value keeps it.
    Json j = Json::object();
    j["ciphertext"] = JsonWrite::bytes(ciphertext);
    j["formatIdentifier"] = formatIdentifier;
    j["keyDerivation"] = keyDerivation;
    j["keyDerivationRounds"] = keyDerivationRounds;
    j["salt"] = JsonWrite::bytes(salt);
    j["transferVersion"] = transferVersion;
    return serializeJson(j);
}

namespace {

template <class Bytes>
Expected<HistoryTransferEnvelope, HistoryTransferError> decodeEnvelope(const Bytes& bytes)
{
    // Every refusal reads as unsupportedFormat, so the fast reader's verdict is final: a damaged
    // file of many megabytes is never parsed a second time, into a tree several times its size.
    Expected<RawEnvelope, JsonError> raw = decodeJsonDocumentOnDemand<RawEnvelope>(
        bytes, readRawOnDemand,
        [](const Json&) -> RawEnvelope {
            throw JsonDecodeFailure("HistoryTransferEnvelope: not read twice");
        },
        [] { return false; });
    if (!raw) {
        return HistoryTransferError::unsupportedFormat();
    }
    if (raw->formatIdentifier != HistoryTransferEnvelope::formatIdentifier ||
        raw->keyDerivation != HistoryTransferEnvelope::keyDerivation) {
        return HistoryTransferError::unsupportedFormat();
    }
    if (raw->transferVersion != HistoryTransferEnvelope::transferVersion) {
        return HistoryTransferError::unsupportedTransferVersion(raw->transferVersion);
    }
    if (raw->keyDerivationRounds < HistoryTransferCodec::minimumPBKDF2Rounds ||
        raw->keyDerivationRounds > HistoryTransferCodec::maximumPBKDF2Rounds) {
        return HistoryTransferError::invalidKeyDerivationParameters();
    }
    if (!raw->salt || raw->salt->size() != HistoryTransferEnvelope::saltByteCount) {
        return HistoryTransferError::invalidKeyDerivationParameters();
    }
    if (!raw->ciphertext || raw->ciphertext->size() < HistoryTransferEnvelope::minimumCiphertextByteCount) {
        return HistoryTransferError::invalidKeyDerivationParameters();
    }
    HistoryTransferEnvelope envelope;
    envelope.keyDerivationRounds = raw->keyDerivationRounds;
    envelope.salt = std::move(*raw->salt);
    envelope.ciphertext = std::move(*raw->ciphertext);
    return envelope;
}

} // namespace

Expected<HistoryTransferEnvelope, HistoryTransferError> HistoryTransferEnvelope::decode(QByteArrayView bytes)
{
    return decodeEnvelope(bytes);
}

Expected<HistoryTransferEnvelope, HistoryTransferError>
HistoryTransferEnvelope::decodeBuffer(const QByteArray& buffer)
{
    return decodeEnvelope(buffer);
}

} // namespace tambrel
