#include "Credentials/CredentialFragment.h"
#include "TestSupport/OTPTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tambrel;

namespace {

CredentialFragment fragment()
{
    return CredentialFragment(QUuid::fromString(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8")),
                              QString(64, u'c'), 12.5, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, {QStringLiteral("labelPassword")});
}

} // namespace

TEST(CredentialFragmentTest, EmptyCountsOnlyValueFields)
{
    CredentialFragment tagsOnly = fragment();
    tagsOnly.evidence << QStringLiteral("otherTag");
    EXPECT_TRUE(tagsOnly.isEmpty());

    CredentialFragment otpOnly = fragment();
    otpOnly.otp = OTPConfiguration(QByteArray(10, 'k'), {}, {}, OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0);
    EXPECT_FALSE(otpOnly.isEmpty());

    CredentialFragment emptyUsername = fragment();
    emptyUsername.username = QString();
    EXPECT_FALSE(emptyUsername.isEmpty());
}

TEST(CredentialFragmentTest, RoundTripsAndLeavesOutAbsentOptionals)
{
    const CredentialFragment bare = fragment();
    const Json j = bare.toJson();
    EXPECT_FALSE(j.contains("sourceBundleIdentifier"));
    EXPECT_EQ(j.size(), 4u);

    CredentialFragment full = fragment();
    full.sourceBundleIdentifier = QStringLiteral("org.example.browser");
    full.serviceName = QStringLiteral("Example");
    full.website = QStringLiteral("https://example.org/");
    full.username = QStringLiteral("me");
    full.password = QStringLiteral("pw");
    full.otp = OTPConfiguration(QByteArray(10, 'k'), {}, {}, OTPAlgorithm::sha512, 8, 60, OTPKind::totp, 0);
    for (const CredentialFragment& f : {bare, full}) {
        auto decoded = CredentialFragment::decode(f.encode());
        ASSERT_TRUE(decoded.ok()) << decoded.error().message;
        EXPECT_EQ(*decoded, f);
    }
}

TEST(CredentialFragmentTest, ReadsStrictly)
{
    struct Row
    {
        const char* name;
        std::function<void(Json&)> change;
        bool readable;
    };
    const std::vector<Row> rows = {
        {"evidence missing", [](Json& j) { j.erase("evidence"); }, false},
        {"evidence empty", [](Json& j) { j["evidence"] = Json::array(); }, true},
        {"evidence element number", [](Json& j) { j["evidence"] = Json::array({1}); }, false},
        {"contentHash null", [](Json& j) { j["contentHash"] = nullptr; }, false},
        {"capturedAt missing", [](Json& j) { j.erase("capturedAt"); }, false},
        {"password null", [](Json& j) { j["password"] = nullptr; }, true},
        {"password number", [](Json& j) { j["password"] = 5; }, false},
        {"otp not an object", [](Json& j) { j["otp"] = "x"; }, false},
    };
    for (const Row& row : rows) {
        Json j = fragment().toJson();
        row.change(j);
        EXPECT_EQ(decodeJsonValue<CredentialFragment>(j, &CredentialFragment::fromJson).ok(), row.readable) << row.name;
    }
}

TEST(CredentialFragmentTest, EvidenceOrderMatters)
{
    CredentialFragment a = fragment();
    a.evidence = {QStringLiteral("x"), QStringLiteral("y")};
    CredentialFragment b = fragment();
    b.evidence = {QStringLiteral("y"), QStringLiteral("x")};
    EXPECT_NE(a, b);
    b.evidence = a.evidence;
    EXPECT_EQ(a, b);
}
