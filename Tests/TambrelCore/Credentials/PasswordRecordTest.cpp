#include "TestSupport/OTPTestSupport.h"
#include "Vault/PasswordVaultModels.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tambrel;

namespace {

QUuid uuid(int n)
{
    return QUuid(static_cast<uint>(n), 0x1111, 0x4222, 0x83, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99);
}

OTPConfiguration otp()
{
    return OTPConfiguration(QByteArray("ABCDEFGHIJ"), QStringLiteral("Issuer"), QStringLiteral("acct"),
                            OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0);
}

PasswordRecord minimalRecord()
{
    return PasswordRecord(uuid(1), QStringLiteral("Example"), std::nullopt, QStringLiteral("me"),
                          QStringLiteral("hunter2"), {}, std::nullopt, QString(), 100.5);
}

PasswordRecord fullRecord()
{
    PasswordRecord r(uuid(1), QStringLiteral("Example"), QStringLiteral("https://example.org"), QStringLiteral("me"),
                     QStringLiteral("hunter2"),
                     {SecretVersion(uuid(2), QStringLiteral("old1"), 50.25), SecretVersion(uuid(3), QStringLiteral("old2"), 75)},
                     otp(), QStringLiteral("notes"), 100.5, 200.000001, 150.75,
                     {QStringLiteral("org.example.b"), QStringLiteral("org.example.a")});
    return r;
}

PasswordSuggestion minimalSuggestion()
{
    return PasswordSuggestion(uuid(10), PasswordSuggestionKind::newRecord(), std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, PasswordSuggestionConfidence::medium,
                              QStringLiteral("Detected a login."), {}, 300.125);
}

PasswordSuggestion fullSuggestion()
{
    PasswordSuggestion s(uuid(10), PasswordSuggestionKind::passwordUpdate(uuid(1)), QStringLiteral("Example"),
                         QStringLiteral("https://example.org"), QStringLiteral("me"), QStringLiteral("new"), otp(),
                         PasswordSuggestionConfidence::high, QStringLiteral("Detected a login."), {uuid(20), uuid(21)},
                         300.125);
    s.sensitiveSourceClipIDs = std::vector<QUuid>{uuid(21)};
    s.notes = QStringLiteral("typed");
    s.userEdited = true;
    return s;
}

std::vector<std::string> keysOf(const Json& j)
{
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) {
        keys.push_back(it.key());
    }
    return keys;
}

template <class T>
Expected<T, JsonError> read(const Json& j)
{
    return decodeJsonValue<T>(j, [](const Json& v) { return T::fromJson(v); });
}

struct Change
{
    const char* name;
    std::function<void(Json&)> apply;
    bool readable;
};

} // namespace

TEST(PasswordRecordTest, ConstructorDefaultsDatesToCreation)
{
    const PasswordRecord r = minimalRecord();
    EXPECT_EQ(r.updatedAt, 100.5);
    EXPECT_EQ(r.lastSeenAt, 100.5);
    EXPECT_TRUE(r.sourceBundleIdentifiers.isEmpty());
}

TEST(PasswordRecordTest, RoundTripsAndLeavesOutAbsentOptionals)
{
    const Json minimal = minimalRecord().toJson();
    EXPECT_EQ(keysOf(minimal), (std::vector<std::string>{"id", "serviceName", "username", "password",
                                                         "previousPasswords", "notes", "createdAt", "updatedAt",
                                                         "lastSeenAt", "sourceBundleIdentifiers"}));
    for (const PasswordRecord& r : {minimalRecord(), fullRecord()}) {
        auto decoded = PasswordRecord::decode(r.encode());
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        EXPECT_EQ(*decoded, r);
    }
    EXPECT_EQ(PasswordRecord::decode(fullRecord().encode())->updatedAt, 200.000001);
}

TEST(PasswordRecordTest, ReadsStrictly)
{
    const std::vector<Change> changes = {
        {"website null", [](Json& j) { j["website"] = nullptr; }, true},
        {"otp null", [](Json& j) { j["otp"] = nullptr; }, true},
        {"notes missing", [](Json& j) { j.erase("notes"); }, false},
        {"notes null", [](Json& j) { j["notes"] = nullptr; }, false},
        {"bundle identifiers missing", [](Json& j) { j.erase("sourceBundleIdentifiers"); }, false},
        {"previous passwords missing", [](Json& j) { j.erase("previousPasswords"); }, false},
        {"previous password without value", [](Json& j) { j["previousPasswords"][0].erase("value"); }, false},
        {"username number", [](Json& j) { j["username"] = 1; }, false},
        {"createdAt text", [](Json& j) { j["createdAt"] = "100"; }, false},
        {"lower-case id", [](Json& j) { j["id"] = "00000001-1111-4222-8333-445566778899"; }, true},
        {"id not a UUID", [](Json& j) { j["id"] = "00000001-1111-4222-8333-44556677889"; }, false},
        {"otp without counter", [](Json& j) { j["otp"].erase("counter"); }, false},
        {"unknown key", [](Json& j) { j["color"] = "blue"; }, true},
    };
    for (const Change& change : changes) {
        Json j = fullRecord().toJson();
        change.apply(j);
        const auto decoded = read<PasswordRecord>(j);
        EXPECT_EQ(decoded.ok(), change.readable) << change.name;
    }
    Json withoutWebsite = fullRecord().toJson();
    withoutWebsite.erase("website");
    Json nullWebsite = fullRecord().toJson();
    nullWebsite["website"] = nullptr;
    EXPECT_EQ(read<PasswordRecord>(withoutWebsite).value(), read<PasswordRecord>(nullWebsite).value());
    EXPECT_FALSE(read<PasswordRecord>(withoutWebsite)->website.has_value());

    Json badOtp = fullRecord().toJson();
    badOtp["otp"]["digits"] = "6";
    const auto failed = read<PasswordRecord>(badOtp);
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().message.find("PasswordRecord.otp.digits"), std::string::npos) << failed.error().message;
}

TEST(PasswordRecordTest, Equality)
{
    PasswordRecord reordered = fullRecord();
    reordered.sourceBundleIdentifiers = {QStringLiteral("org.example.a"), QStringLiteral("org.example.b")};
    EXPECT_EQ(reordered, fullRecord());

    PasswordRecord swapped = fullRecord();
    std::swap(swapped.previousPasswords[0], swapped.previousPasswords[1]);
    EXPECT_NE(swapped, fullRecord());

    PasswordRecord composed = fullRecord();
    composed.username = QStringLiteral("Jos\u00E9");
    PasswordRecord decomposed = fullRecord();
    decomposed.username = QStringLiteral("Jose\u0301");
    EXPECT_EQ(composed, decomposed);

    PasswordRecord otherPassword = fullRecord();
    otherPassword.password = QStringLiteral("hunter3");
    EXPECT_NE(otherPassword, fullRecord());

    PasswordRecord noOtp = fullRecord();
    noOtp.otp.reset();
    EXPECT_NE(noOtp, fullRecord());
}

TEST(PasswordRecordTest, SearchesOnlyTheVisibleFields)
{
    PasswordRecord r = fullRecord();
    r.serviceName = QStringLiteral("Caf\u00E9 Bank");
    r.notes = QStringLiteral("branch office");
    r.password = QStringLiteral("swordfish");
    r.previousPasswords = {SecretVersion(uuid(2), QStringLiteral("marlin"), 1)};
    r.otp->issuer = QStringLiteral("Tunafish");
    struct Row
    {
        const char* query;
        bool matches;
    };
    const std::vector<Row> rows = {
        {"", true},
        {"cafe", true},
        {"CAFÉ bank", true},
        {"example.org", true},
        {"me", true},
        {"office", true},
        {"bank office", true},
        {"bank -office", false},
        {"bank -nothing", true},
        {"swordfish", false},
        {"marlin", false},
        {"tunafish", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(r.matches(QString::fromUtf8(row.query)), row.matches) << row.query;
    }
    PasswordRecord noWebsite = r;
    noWebsite.website.reset();
    EXPECT_FALSE(noWebsite.matches(u"example.org"));
    EXPECT_TRUE(noWebsite.matches(u"bank"));
}

TEST(PasswordSuggestionTest, SearchesOnlyTheVisibleFields)
{
    PasswordSuggestion s = fullSuggestion();
    EXPECT_TRUE(s.matches(u"example typed"));
    EXPECT_FALSE(s.matches(u"new"));    // the password
    EXPECT_FALSE(s.matches(u"issuer")); // the one-time-code issuer
    EXPECT_FALSE(s.matches(u"detected")); // the reason
    const PasswordSuggestion bare = minimalSuggestion();
    EXPECT_TRUE(bare.matches(u" "));
    EXPECT_FALSE(bare.matches(u"a"));
    EXPECT_TRUE(bare.matches(u"-a"));
}

TEST(PasswordSuggestionTest, RoundTripsAndLeavesOutAbsentOptionals)
{
    EXPECT_EQ(keysOf(minimalSuggestion().toJson()),
              (std::vector<std::string>{"id", "kind", "confidence", "reason", "contributingClipIDs", "createdAt"}));
    PasswordSuggestion notEdited = fullSuggestion();
    notEdited.userEdited = false;
    for (const PasswordSuggestion& s : {minimalSuggestion(), fullSuggestion(), notEdited}) {
        auto decoded = PasswordSuggestion::decode(s.encode());
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        EXPECT_EQ(*decoded, s);
    }
    const auto readBack = PasswordSuggestion::decode(notEdited.encode());
    EXPECT_EQ(readBack->userEdited, false);
    EXPECT_FALSE(readBack->isUserEdited());
    EXPECT_TRUE(fullSuggestion().isUserEdited());
    EXPECT_FALSE(minimalSuggestion().isUserEdited());
}

TEST(PasswordSuggestionTest, ReadsConfidenceStrictly)
{
    const std::vector<Change> changes = {
        {"medium", [](Json& j) { j["confidence"] = "medium"; }, true},
        {"capitals", [](Json& j) { j["confidence"] = "HIGH"; }, false},
        {"unknown word", [](Json& j) { j["confidence"] = "certain"; }, false},
        {"missing", [](Json& j) { j.erase("confidence"); }, false},
        {"reason missing", [](Json& j) { j.erase("reason"); }, false},
        {"clip id not a UUID", [](Json& j) { j["contributingClipIDs"][0] = "x"; }, false},
        {"sensitive sources null", [](Json& j) { j["sensitiveSourceClipIDs"] = nullptr; }, true},
        {"userEdited text", [](Json& j) { j["userEdited"] = "true"; }, false},
    };
    for (const Change& change : changes) {
        Json j = fullSuggestion().toJson();
        change.apply(j);
        EXPECT_EQ(read<PasswordSuggestion>(j).ok(), change.readable) << change.name;
    }
}

TEST(PasswordSuggestionKindTest, ReadsTheVariantObject)
{
    const QString target = QStringLiteral("00000001-1111-4222-8333-445566778899");
    struct Row
    {
        const char* json;
        std::optional<PasswordSuggestionKind> expected; // nothing: fails
        bool countError = false;
    };
    const std::vector<Row> rows = {
        {R"({"newRecord":{}})", PasswordSuggestionKind::newRecord()},
        {R"({"newRecord":{"recordID":"00000001-1111-4222-8333-445566778899"}})", PasswordSuggestionKind::newRecord()},
        {R"({"newRecord":{},"somethingElse":1})", PasswordSuggestionKind::newRecord()},
        {R"({})", std::nullopt, true},
        {R"({"other":{}})", std::nullopt, true},
        {R"({"newRecord":{},"passwordUpdate":{"recordID":"00000001-1111-4222-8333-445566778899"}})", std::nullopt, true},
        {R"({"otpAttachment":{}})", PasswordSuggestionKind::otpAttachment(std::nullopt)},
        {R"({"otpAttachment":{"recordID":null}})", PasswordSuggestionKind::otpAttachment(std::nullopt)},
        {R"({"otpAttachment":{"recordID":"00000001-1111-4222-8333-445566778899","x":2}})",
         PasswordSuggestionKind::otpAttachment(uuid(1))},
        {R"({"passwordUpdate":{"recordID":"00000001-1111-4222-8333-445566778899"}})",
         PasswordSuggestionKind::passwordUpdate(uuid(1))},
        {R"({"passwordUpdate":{}})", std::nullopt},
        {R"({"passwordUpdate":{"recordID":"nope"}})", std::nullopt},
        {R"({"newRecord":5})", std::nullopt},
        {R"({"newRecord":null})", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const Row& row : rows) {
        const auto decoded = decodeJsonDocument<PasswordSuggestionKind>(
            QByteArray(row.json), [](const Json& j) { return PasswordSuggestionKind::fromJson(j); });
        ASSERT_EQ(decoded.ok(), row.expected.has_value()) << row.json;
        if (row.expected) {
            EXPECT_EQ(*decoded, *row.expected) << row.json;
            const auto again = decodeJsonValue<PasswordSuggestionKind>(
                decoded->toJson(), [](const Json& j) { return PasswordSuggestionKind::fromJson(j); });
            EXPECT_EQ(again.value(), *row.expected) << row.json;
        } else if (row.countError) {
            EXPECT_NE(decoded.error().message.find("Invalid number of keys found, expected one."), std::string::npos)
                << decoded.error().message;
        }
    }
    EXPECT_EQ(PasswordSuggestionKind::otpAttachment(std::nullopt).toJson().dump(), R"({"otpAttachment":{}})");
    EXPECT_EQ(PasswordSuggestionKind::passwordUpdate(uuid(1)).toJson().dump(),
              R"({"passwordUpdate":{"recordID":")" + target.toUpper().toStdString() + R"("}})");
    EXPECT_NE(PasswordSuggestionKind::otpAttachment(uuid(1)), PasswordSuggestionKind::otpAttachment(uuid(2)));
    EXPECT_NE(PasswordSuggestionKind::otpAttachment(uuid(1)), PasswordSuggestionKind::passwordUpdate(uuid(1)));
}

TEST(SuggestionSuppressionTest, RoundTripsAndNeedsPaddedBase64)
{
    const SuggestionSuppression s(QByteArray(32, '\x9C'), 123.456);
    EXPECT_EQ(SuggestionSuppression::decode(s.encode()).value(), s);
    Json j = s.toJson();
    std::string unpadded = j["fingerprint"];
    unpadded.pop_back();
    j["fingerprint"] = unpadded;
    EXPECT_FALSE(read<SuggestionSuppression>(j).ok());
}
