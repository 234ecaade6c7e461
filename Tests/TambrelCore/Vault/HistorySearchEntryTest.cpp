/*
 * Checks the search over password records and suggestions, and the list that joins its hits with
 * clips. Small builders make items of one type that differ only in id and date, plus the favourite
 * flag for clips, so the order of a result rests on those alone. PasswordSearchResults filters
 * first, and HistorySearchEntry::merged then takes its hits along with the clips and puts them
 * into one order.
 */
#include "Vault/HistorySearchEntry.h"

#include "Foundation/UuidText.h"
#include "History/SearchFolding.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

ClipItem clip(const QString& uuid, Date lastUsed, bool favourite = false)
{
    ClipItem c(QUuid::fromString(uuid), lastUsed, lastUsed, ClipKind::text, favourite, QStringLiteral("t"),
               QStringLiteral("p"), std::nullopt, std::nullopt, QString(64, u'0'), 1, {});
    return c;
}

PasswordRecord record(const QString& uuid, Date lastSeen)
{
    PasswordRecord r(QUuid::fromString(uuid), QStringLiteral("GitHub"), QStringLiteral("https://github.com"),
                     QStringLiteral("octo"), QStringLiteral("secretpass"), {}, std::nullopt, QStringLiteral("work"), 0,
                     lastSeen, lastSeen);
    return r;
}

PasswordSuggestion suggestion(const QString& uuid, Date created)
{
    PasswordSuggestion s(QUuid::fromString(uuid), PasswordSuggestionKind::newRecord(), QStringLiteral("Mail"),
                         std::nullopt, QStringLiteral("me"), QStringLiteral("pw"), std::nullopt,
                         PasswordSuggestionConfidence::high, QString(), {}, created);
    s.otp = OTPConfiguration(QByteArray("12345678901234567890"), QStringLiteral("Acme Issuer"), QStringLiteral("me"),
                             OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0);
    return s;
}

// Clips, records and suggestions share these ids, so only the prefix of an entry id tells them
// apart. The letters are upper case because entry ids are compared as exact text.
const QString kA = QStringLiteral("00000000-0000-0000-0000-00000000000A");
const QString kB = QStringLiteral("00000000-0000-0000-0000-00000000000B");
const QString kC = QStringLiteral("00000000-0000-0000-0000-00000000000C");

} // namespace

TEST(PasswordSearchResultsTest, MatchesEverythingButPasswords)
{
    SearchFolding::ScopedLocale locale{icu::Locale("en_US")};
    const std::vector<PasswordRecord> records = {record(kA, 1), record(kB, 2)};
    const std::vector<PasswordSuggestion> suggestions = {suggestion(kA, 1), suggestion(kB, 2), suggestion(kC, 3)};
    // A query of spaces finds nothing here, while the empty query below, with false as last
    // argument, lets all 2 + 3 items through.
    EXPECT_EQ(PasswordSearchResults(records, suggestions, QStringLiteral("   "), true).count(), 0u);
    EXPECT_EQ(PasswordSearchResults(records, suggestions, QString(), false).count(), 5u);
    EXPECT_EQ(PasswordSearchResults(records, suggestions, QStringLiteral("secretpass"), false).count(), 0u);
    // Only the one-time code setup of the suggestions holds this word, so a hit shows that the
    // issuer is searched.
    const PasswordSearchResults issuer(records, suggestions, QStringLiteral("acme"), true);
    EXPECT_TRUE(issuer.records().empty());
    EXPECT_EQ(issuer.suggestions().size(), 3u);
    // Both records have the note "work" and no "mail" in their fields, so the term with the minus
    // must not cost them the match.
    EXPECT_EQ(PasswordSearchResults(records, suggestions, QStringLiteral("WORK -mail"), true).records().size(), 2u);
}

TEST(HistorySearchEntryTest, OrdersFavouritesThenDatesThenIds)
{
    const PasswordSearchResults passwords({record(kA, 50)}, {suggestion(kA, 50), suggestion(kB, 400)}, QString(), false);
    // The clips dated 50 are given as B, then A, so the expected A before B can't come from input
    // order.
    const std::vector<ClipItem> clips = {clip(kB, 50), clip(kC, 1, true), clip(kA, 10, true), clip(kA, 50)};
    const auto merged = HistorySearchEntry::merged(clips, passwords);
    QStringList ids;
    for (const HistorySearchEntry& e : merged) {
        ids.push_back(e.id());
    }
    EXPECT_EQ(ids, (QStringList{
                       "clip-" + kA, "clip-" + kC,             // favourites by last use
                       "suggestion-" + kB,                     // newest
                       "clip-" + kA, "clip-" + kB, "record-" + kA, "suggestion-" + kA, // equal dates by id
                   }));
    EXPECT_EQ(merged[2].date(), 400);
    EXPECT_TRUE(merged[2].suggestion());
}
