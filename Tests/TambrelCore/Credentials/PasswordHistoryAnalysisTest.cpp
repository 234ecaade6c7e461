#include "Credentials/PasswordHistoryAnalysis.h"

#include "OneTimeCodes/Base32.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

ClipItem clip(std::vector<ClipRepresentation> representations, std::optional<QString> recognized = std::nullopt)
{
    ClipItem c(QUuid::createUuid(), 10, 20.0, ClipKind::text, false, QStringLiteral("t"), QStringLiteral("p"),
               std::nullopt, QStringLiteral("org.example.app"), QStringLiteral("hash"), 0, std::move(representations));
    c.recognizedText = std::move(recognized);
    return c;
}

ClipRepresentation text(const QString& type, const QByteArray& data)
{
    return {0, type, data};
}

} // namespace

TEST(PasswordHistoryAnalysisTest, ChoosesTheTextToRead)
{
    const QByteArray login("user: bob\npassword: S3cret!pw");
    const QString plain = QStringLiteral("public.utf8-plain-text");

    auto fromText = PasswordHistoryAnalysis::fragments(clip({text(plain, login)}), false);
    ASSERT_EQ(fromText.size(), 1u);
    EXPECT_EQ(fromText[0].username, QStringLiteral("bob"));
    EXPECT_EQ(fromText[0].capturedAt, 20.0); // live: last use
    EXPECT_EQ(PasswordHistoryAnalysis::fragments(clip({text(plain, login)}), true)[0].capturedAt, 10.0);

    // The first matching representation in the clip's order wins.
    auto fromUrl = PasswordHistoryAnalysis::fragments(
        clip({text(QStringLiteral("public.url"), "https://example.com/a"), text(plain, login)}), false);
    ASSERT_EQ(fromUrl.size(), 1u);
    EXPECT_EQ(fromUrl[0].website, QStringLiteral("https://example.com/a"));

    // Oversized or undecodable text falls back to the recognized text.
    const QByteArray huge(PasswordHistoryAnalysis::maximumTextBytes + 1, 'a');
    EXPECT_TRUE(PasswordHistoryAnalysis::fragments(clip({text(plain, huge)}), false).empty());
    auto recognized = PasswordHistoryAnalysis::fragments(clip({text(plain, huge)}, QString::fromUtf8(login)), false);
    ASSERT_EQ(recognized.size(), 1u);
    EXPECT_EQ(recognized[0].password, QStringLiteral("S3cret!pw"));
    EXPECT_EQ(PasswordHistoryAnalysis::fragments(clip({text(plain, "\xFF\xFE")}, QString::fromUtf8(login)), false).size(), 1u);
    EXPECT_EQ(PasswordHistoryAnalysis::fragments(clip({}, QString::fromUtf8(login)), false).size(), 1u);
}

TEST(PasswordHistoryAnalysisTest, CollectsSetupsFromPayloadsThenPlainText)
{
    const QString key = Base32::encode(QByteArray("12345678901234567890"));
    const QString link = QStringLiteral("otpauth://totp/Ex:bob?secret=") + key + QStringLiteral("&issuer=Ex");
    const QString other = QStringLiteral("otpauth://totp/Other:amy?secret=") + key + QStringLiteral("&issuer=Other");
    const QString plain = QStringLiteral("public.utf8-plain-text");

    ClipItem image = clip({text(plain, other.toUtf8())});
    image.recognizedCodePayloads = QStringList{QStringLiteral("otpauth://broken"), link};
    const auto candidates = PasswordHistoryAnalysis::otpCandidates(image);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].configuration.issuer, QStringLiteral("Ex"));
    EXPECT_EQ(candidates[1].configuration.issuer, QStringLiteral("Other"));

    EXPECT_TRUE(PasswordHistoryAnalysis::otpCandidates(clip({text(plain, (QStringLiteral(" ") + link).toUtf8())})).empty());
    EXPECT_TRUE(PasswordHistoryAnalysis::otpCandidates(clip({text(plain, link.toUpper().toUtf8())})).empty());
}
