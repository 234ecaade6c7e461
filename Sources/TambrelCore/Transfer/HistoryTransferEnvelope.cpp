#include "Transfer/HistoryTransferEnvelope.h"

#include "Foundation/Base64.h"
#include "Foundation/JsonCoding.h"
#include "Transfer/HistoryTransferCodec.h"

#include <optional>
#include <string>

namespace tambrel {
namespace {

// The envelope's fields as they stand in the file, before their values are checked.
struct RawEnvelope
{
    std::string ciphertext;
    std::string formatIdentifier;
    std::string keyDerivation;
    int64_t keyDerivationRounds = 0;
    std::string salt;
    int64_t transferVersion = 0;
};

// The UTF-8 text of a required string, without a round trip through QString (the ciphertext
// of a large history is many megabytes).
const std::string& requiredText(const JsonObjectReader& r, const char* key)
{
    const auto it = r.object().find(key);
    if (it == r.object().end() || it->is_null()) {
        r.fail(key, "required key is missing");
    }
    if (!it->is_string()) {
        r.fail(key, "expected a string");
    }
    return it->get_ref<const std::string&>();
}

RawEnvelope readRaw(const Json& value)
{
    JsonObjectReader r(value, "HistoryTransferEnvelope");
    RawEnvelope raw;
    raw.ciphertext = requiredText(r, "ciphertext");
    raw.formatIdentifier = requiredText(r, "formatIdentifier");
    raw.keyDerivation = requiredText(r, "keyDerivation");
    raw.keyDerivationRounds = r.requiredInt64("keyDerivationRounds");
    raw.salt = requiredText(r, "salt");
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

Expected<HistoryTransferEnvelope, HistoryTransferError> HistoryTransferEnvelope::decode(QByteArrayView bytes)
{
    Expected<RawEnvelope, JsonError> raw =
        decodeJsonDocument<RawEnvelope>(bytes, [](const Json& j) { return readRaw(j); });
    if (!raw) {
        return HistoryTransferError::unsupportedFormat();
    }
    if (raw->formatIdentifier != formatIdentifier || raw->keyDerivation != keyDerivation) {
        return HistoryTransferError::unsupportedFormat();
    }
    if (raw->transferVersion != transferVersion) {
        return HistoryTransferError::unsupportedTransferVersion(raw->transferVersion);
    }
    if (raw->keyDerivationRounds < HistoryTransferCodec::minimumPBKDF2Rounds ||
        raw->keyDerivationRounds > HistoryTransferCodec::maximumPBKDF2Rounds) {
        return HistoryTransferError::invalidKeyDerivationParameters();
    }
    std::optional<QByteArray> salt = Base64::decode(raw->salt);
    if (!salt || salt->size() != saltByteCount) {
        return HistoryTransferError::invalidKeyDerivationParameters();
    }
    std::optional<QByteArray> ciphertext = Base64::decode(raw->ciphertext);
    if (!ciphertext || ciphertext->size() < minimumCiphertextByteCount) {
        return HistoryTransferError::invalidKeyDerivationParameters();
    }
    HistoryTransferEnvelope envelope;
    envelope.keyDerivationRounds = raw->keyDerivationRounds;
    envelope.salt = std::move(*salt);
    envelope.ciphertext = std::move(*ciphertext);
    return envelope;
}

} // namespace tambrel
