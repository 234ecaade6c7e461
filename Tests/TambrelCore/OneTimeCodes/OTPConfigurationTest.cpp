/*
 * Checks how OTPConfiguration and OTPImportCandidate are written to JSON and read back, and which
 * documents the reading refuses. The tests start from the configuration that sample() builds,
 * change a field or two, and then either compare the objects after encode() and decode() or pass
 * an altered Json value to the reader. Storage is held to a looser rule than code generation: a
 * value may be stored and read back although no code can be made from it.
 */
#include "OneTimeCodes/OTPConfiguration.h"
#include "OneTimeCodes/OTPImportCandidate.h"
#include "TestSupport/OTPTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tambrel;

namespace {

// Algorithm, digits and period differ from the sha1, 6 and 30 that a link without these parameters
// gets, so a reader that filled in such defaults would show up.
OTPConfiguration sample()
{
    return OTPConfiguration(QByteArray("0123456789abcdef"), QStringLiteral("Example"), QStringLiteral("me@example.org"),
                            OTPAlgorithm::sha256, 8, 60, OTPKind::totp, 0);
}

Json sampleJson()
{
    return sample().toJson();
}

// Reads from a Json value instead of text, so a test can damage a single member and keep the rest
// of the document intact.
Expected<OTPConfiguration, JsonError> read(const Json& json)
{
    return decodeJsonValue<OTPConfiguration>(json, [](const Json& j) { return OTPConfiguration::fromJson(j); });
}

} // namespace

TEST(OTPConfigurationTest, WritesEveryFieldInOrder)
{
    const Json j = sampleJson();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) {
        keys.push_back(it.key());
    }
    // This order is not alphabetical. A Json type that sorted its keys would put accountName first
    // and fail here.
    EXPECT_EQ(keys, (std::vector<std::string>{"secret", "issuer", "accountName", "algorithm", "digits", "period",
                                              "kind", "counter"}));
    // 16 bytes are five groups of three and one byte left over, hence the two padding characters.
    EXPECT_EQ(j["secret"], "MDLvPcS7Lhv6ZTFgE7GzHw==");
    EXPECT_EQ(j["algorithm"], "sha256");
    EXPECT_EQ(j["kind"], "totp");
}

TEST(OTPConfigurationTest, RoundTripsValuesTheGeneratorRefuses)
{
    OTPConfiguration sevenDigits = sample();
    sevenDigits.digits = 7;
    OTPConfiguration oddPeriod = sample();
    oddPeriod.period = 45;
    // UINT64_MAX fits neither a signed 64-bit integer nor a double, which would round it up to
    // 18446744073709551616.
    OTPConfiguration largestCounter = sample();
    largestCounter.kind = OTPKind::hotp;
    largestCounter.counter = UINT64_MAX;
    for (const OTPConfiguration& c : {sevenDigits, oddPeriod, largestCounter}) {
        auto decoded = OTPConfiguration::decode(c.encode());
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        EXPECT_EQ(*decoded, c);
    }
    // Looks at the text itself, since a writer and a reader that shared the same wrong number
    // format could still agree with each other.
    EXPECT_NE(QString::fromUtf8(largestCounter.encode()).indexOf(u"\"counter\":18446744073709551615"), -1);
    auto decoded = OTPConfiguration::decode(largestCounter.encode());
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->counter, UINT64_MAX);
}

TEST(OTPConfigurationTest, RefusesBadDocuments)
{
    struct Row
    {
        const char* name;
        std::function<void(Json&)> change;
        // Whether fromJson must accept the changed document.
        bool readable;
    };
    // Missing and null counters fail while an explicit 0 passes, so nothing is filled in silently.
    // The limits differ by type: counter is unsigned and breaks at 2^64, period is signed and
    // breaks at 2^63. Both numbers are parsed from text because the first is too large for a C++
    // integer literal.
    const std::vector<Row> rows = {
        {"counter missing", [](Json& j) { j.erase("counter"); }, false},
        {"counter zero", [](Json& j) { j["counter"] = 0; }, true},
        {"counter null", [](Json& j) { j["counter"] = nullptr; }, false},
        {"counter negative", [](Json& j) { j["counter"] = -1; }, false},
        {"counter above 64 bits", [](Json& j) { j["counter"] = Json::parse("18446744073709551616"); }, false},
        {"counter fraction", [](Json& j) { j["counter"] = 1.5; }, false},
        {"counter as text", [](Json& j) { j["counter"] = "1"; }, false},
        {"digits fraction", [](Json& j) { j["digits"] = 6.5; }, false},
        {"period above 64 bits", [](Json& j) { j["period"] = Json::parse("9223372036854775808"); }, false},
        {"algorithm capitals", [](Json& j) { j["algorithm"] = "SHA256"; }, false},
        {"algorithm unknown", [](Json& j) { j["algorithm"] = "md5"; }, false},
        {"kind capitals", [](Json& j) { j["kind"] = "TOTP"; }, false},
        {"secret not Base64", [](Json& j) { j["secret"] = "not base64!"; }, false},
        {"secret unpadded", [](Json& j) { j["secret"] = "MDOyRdD4Rri5LEIpX8ZkJn"; }, false},
        {"issuer missing", [](Json& j) { j.erase("issuer"); }, false},
        {"accountName number", [](Json& j) { j["accountName"] = 5; }, false},
        {"unknown key", [](Json& j) { j["extra"] = Json::array(); }, true},
    };
    for (const Row& row : rows) {
        Json j = sampleJson();
        row.change(j);
        EXPECT_EQ(read(j).ok(), row.readable) << row.name;
    }
    // The message has to name the missing key, not just report a failure.
    const auto error = read([] {
        Json j = sampleJson();
        j.erase("counter");
        return j;
    }());
    ASSERT_FALSE(error.ok());
    EXPECT_NE(error.error().message.find("counter"), std::string::npos) << error.error().message;
}

TEST(OTPConfigurationTest, EqualityAndCases)
{
    OTPConfiguration lastByte = sample();
    lastByte.secret[lastByte.secret.size() - 1] = 'g';
    EXPECT_NE(lastByte, sample());

    // The two names look alike but hold 4 and 5 UTF-16 units. They must compare equal by canonical
    // equivalence, which a plain QString comparison would not give.
    OTPConfiguration composed = sample();
    composed.issuer = QStringLiteral("Caf\u00E9");
    OTPConfiguration decomposed = sample();
    decomposed.issuer = QStringLiteral("Cafe\u0301");
    EXPECT_EQ(composed, decomposed);

    // The comparison with oathtool picks algorithms from this array by index, so its order and
    // length matter there.
    EXPECT_EQ(OTPAlgorithms::allCases,
              (std::array<OTPAlgorithm, 3>{OTPAlgorithm::sha1, OTPAlgorithm::sha256, OTPAlgorithm::sha512}));
    // Stored names match by exact case, unlike the algorithm names in links.
    EXPECT_EQ(OTPAlgorithms::fromRawValue(u"sha512"), OTPAlgorithm::sha512);
    EXPECT_EQ(OTPAlgorithms::fromRawValue(u"Sha512"), std::nullopt);
    EXPECT_EQ(OTPKinds::fromRawValue(u"hotp"), OTPKind::hotp);
    EXPECT_EQ(OTPKinds::fromRawValue(u"HOTP"), std::nullopt);
}

TEST(OTPImportCandidateTest, PageFieldsAreWrittenOnlyWhenPresent)
{
    const QUuid id = QUuid::fromString(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
    const OTPImportCandidate single(id, sample(), std::nullopt, std::nullopt, std::nullopt);
    const Json j = single.toJson();
    EXPECT_EQ(j.size(), 2u);
    EXPECT_EQ(j["id"], "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    EXPECT_EQ(OTPImportCandidate::decode(single.encode()).value(), single);

    const OTPImportCandidate paged(id, sample(), INT64_MIN, 3, 2);
    auto decoded = OTPImportCandidate::decode(paged.encode());
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    EXPECT_EQ(*decoded, paged);
    EXPECT_EQ(decoded->batchID, INT64_MIN);

    // A null page field reads as absent, unlike a null counter in the configuration.
    Json nulls = j;
    nulls["batchID"] = nullptr;
    nulls["batchSize"] = nullptr;
    EXPECT_EQ(decodeJsonValue<OTPImportCandidate>(nulls, &OTPImportCandidate::fromJson).value(), single);

    // An error inside the nested object must carry the path from the outer one.
    Json badNested = j;
    badNested["configuration"].erase("kind");
    auto failed = decodeJsonValue<OTPImportCandidate>(badNested, &OTPImportCandidate::fromJson);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message.find("configuration.kind"), std::string::npos) << failed.error().message;
}
