/*
 * Checks the rules by which the vault engine keeps records, suggestions and suppressed
 * fingerprints. Loading an archive sorts and filters it; after that, offer decides whether a
 * suggestion joins the list, dismiss records a fingerprint that later offers are held against, and
 * confirm turns a suggestion into a new or changed record and takes it off the list. The engine
 * reads no clock in these tests: the caller passes each date in, which lets the tests state exact
 * results. Several tests write to the public suggestion list directly, to set up states without
 * going through offer.
 */
#include "Vault/PasswordVaultEngine.h"

#include "History/SearchFolding.h"
#include "OneTimeCodes/Base32.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

using Confidence = PasswordSuggestionConfidence;

// Each call makes a new id and one new contributing clip id, so two suggestions with equal texts
// are still distinct items, and merging two of them leaves two clip ids.
PasswordSuggestion suggestion(std::optional<QString> service, std::optional<QString> user, std::optional<QString> password,
                              Date createdAt = 100, PasswordSuggestionKind kind = PasswordSuggestionKind::newRecord())
{
    return PasswordSuggestion(QUuid::createUuid(), kind, std::move(service), std::nullopt, std::move(user),
                              std::move(password), std::nullopt, Confidence::high, QStringLiteral("reason"),
                              {QUuid::createUuid()}, createdAt);
}

// The seed is the only part that varies, so two setups from here are equal exactly when their
// seeds are.
OTPConfiguration otp(const char* seed = "12345678901234567890")
{
    return OTPConfiguration(QByteArray(seed), QStringLiteral("Issuer"), QStringLiteral("acct"), OTPAlgorithm::sha1, 6, 30,
                            OTPKind::totp, 0);
}

// One date fills all three date fields, so a test can't tell from an unchanged record which of
// them was used.
PasswordRecord record(const QString& service, const QString& user, const QString& password, Date updatedAt)
{
    return PasswordRecord(QUuid::createUuid(), service, std::nullopt, user, password, {}, std::nullopt, QString(),
                          updatedAt, updatedAt, updatedAt);
}

} // namespace

TEST(PasswordVaultEngineTest, LoadsSortedRecordsAndOnlyActionableSuggestions)
{
    PasswordVaultArchive archive;
    archive.records = {record("A", "a", "1", 10), record("B", "b", "2", 30), record("C", "c", "3", 30)};
    PasswordSuggestion low = suggestion("S", "u", "p");
    low.confidence = Confidence::low;
    PasswordSuggestion attachWithoutOtp = suggestion(std::nullopt, std::nullopt, std::nullopt, 5,
                                                     PasswordSuggestionKind::otpAttachment(std::nullopt));
    // Of these five, two are kept: the low-confidence one, the one with a blank password and the
    // attachment without a setup are dropped. The rest are sorted newest first, so T at 9 comes
    // before S at 1.
    archive.suggestions = {suggestion("S", "u", "p", 1), low, suggestion("S", "u", "   ", 2), attachWithoutOtp,
                           suggestion("T", "u", "p", 9)};
    for (int i = 0; i < 1200; ++i) {
        archive.suppressions.emplace_back(QByteArray::number(i), i);
    }
    PasswordVaultEngine engine(archive);
    ASSERT_EQ(engine.records.size(), 3u);
    EXPECT_EQ(engine.records[0].serviceName, QStringLiteral("B")); // equal dates keep their order
    EXPECT_EQ(engine.records[1].serviceName, QStringLiteral("C"));
    ASSERT_EQ(engine.suggestions.size(), 2u);
    EXPECT_EQ(engine.suggestions[0].serviceName, QStringLiteral("T"));
    // Loading does not trim the suppressions; the limit of 1000 takes effect at the next dismiss.
    EXPECT_EQ(engine.suppressions.size(), 1200u);

    // The null id matches no suggestion, so only the fingerprint counts here. 1200 + 1 entries are
    // cut to 1000 by dropping the 201 at the front, "0" to "200", which leaves "201" first.
    engine.dismiss(QUuid(), QByteArray("new"), 5000);
    ASSERT_EQ(engine.suppressions.size(), 1000u);
    EXPECT_EQ(engine.suppressions.front().fingerprint, QByteArray::number(201));
    EXPECT_EQ(engine.suppressions.back().fingerprint, QByteArray("new"));
    EXPECT_EQ(engine.suppressions.back().createdAt, 5000);
    engine.dismiss(QUuid(), QByteArray("new"), 6000);
    EXPECT_EQ(engine.suppressions.size(), 1000u);
    EXPECT_EQ(engine.archive().schemaVersion, 1);
}

TEST(PasswordVaultEngineTest, OfferRules)
{
    PasswordVaultEngine engine;
    const PasswordSuggestion base = suggestion("GitHub", "Octo", "pw");
    EXPECT_TRUE(engine.offer(base, QByteArray("fp")));

    PasswordSuggestion low = suggestion("X", "u", "p");
    low.confidence = Confidence::low;
    EXPECT_FALSE(engine.offer(low, std::nullopt));
    EXPECT_FALSE(engine.offer(suggestion("X", "u", "  "), std::nullopt));

    engine.dismiss(QUuid(), QByteArray("suppressed"), 1);
    EXPECT_FALSE(engine.offer(suggestion("Y", "u", "p"), QByteArray("suppressed")));
    // The same login passes without a fingerprint, so suppression goes by the fingerprint alone
    // and not by service, user or password.
    EXPECT_TRUE(engine.offer(suggestion("Y", "u", "p"), std::nullopt));

    // An exact duplicate (user names compared without case) is refused; another password is not.
    EXPECT_FALSE(engine.offer(suggestion("github", "octo", "pw"), std::nullopt));
    // Passwords are compared with case, unlike service and user names, so "PW" is a different
    // login from "pw".
    EXPECT_TRUE(engine.offer(suggestion("GitHub", "octo", "PW"), std::nullopt));
    const size_t before = engine.suggestions.size();

    // A stored suggestion without a setup takes the offered one's setup and clips, in place.
    PasswordSuggestion withSetup = suggestion("GitHub", "octo", "pw", 500);
    withSetup.otp = otp();
    EXPECT_TRUE(engine.offer(withSetup, std::nullopt));
    EXPECT_EQ(engine.suggestions.size(), before);
    const auto stored = std::find_if(engine.suggestions.begin(), engine.suggestions.end(),
                                     [&](const PasswordSuggestion& s) { return s.id == base.id; });
    ASSERT_NE(stored, engine.suggestions.end());
    EXPECT_EQ(stored->otp, otp());
    // The stored suggestion keeps its own id and its date of 100, not the 500 of the offer. Its
    // clip ids grow from one to two.
    EXPECT_EQ(stored->createdAt, base.createdAt);
    EXPECT_EQ(stored->contributingClipIDs.size(), 2u);
    // The setup is now stored, so the same offer adds nothing new and is refused as a duplicate.
    EXPECT_FALSE(engine.offer(withSetup, std::nullopt));

    // Another setup for the same login stands beside it.
    withSetup.otp = otp("abcdefghijabcdefghij");
    EXPECT_TRUE(engine.offer(withSetup, std::nullopt));
    EXPECT_EQ(engine.suggestions.size(), before + 1);
}

TEST(PasswordVaultEngineTest, SameServiceByHostThenByName)
{
    PasswordSuggestion a = suggestion("One", "u", "p");
    PasswordSuggestion b = suggestion("Two", "u", "p");
    a.website = QStringLiteral("https://Example.com/login");
    b.website = QStringLiteral("https://example.COM");
    // The hosts are equal apart from case, which is enough: the path is ignored and the different
    // names are not consulted.
    EXPECT_TRUE(PasswordVaultEngine::sameService(a, b));
    b.website = QStringLiteral("example.com"); // a bare host has no host: names decide
    EXPECT_FALSE(PasswordVaultEngine::sameService(a, b));
    b.serviceName = QStringLiteral("ONE");
    EXPECT_TRUE(PasswordVaultEngine::sameService(a, b));
    // Without a host on both sides, a missing name matches nothing, so the answer is no.
    a.serviceName.reset();
    EXPECT_FALSE(PasswordVaultEngine::sameService(a, b));
}

TEST(PasswordVaultEngineTest, ConfirmAppliesEachKindOrChangesNothing)
{
    PasswordVaultEngine engine;
    PasswordRecord saved = record("GitHub", "octo", "old", 10);
    engine.add(saved);

    PasswordSuggestion blankUser = suggestion("S", "  ", "p");
    // Put straight into the list, so that confirm itself has to find the blank user name.
    engine.suggestions.push_back(blankUser);
    EXPECT_EQ(engine.confirm(blankUser.id, 50).error(), PasswordVaultEngineError::incompleteSuggestion);
    PasswordSuggestion lostTarget = suggestion("S", "u", "p", 1, PasswordSuggestionKind::passwordUpdate(QUuid::createUuid()));
    engine.suggestions.push_back(lostTarget);
    EXPECT_EQ(engine.confirm(lostTarget.id, 50).error(), PasswordVaultEngineError::missingTarget);
    EXPECT_EQ(engine.confirm(QUuid::createUuid(), 50).error(), PasswordVaultEngineError::missingSuggestion);
    // A confirm that fails must leave its suggestion in place, so both are still here.
    EXPECT_EQ(engine.suggestions.size(), 2u);

    // Only the password carries a value. The blank service, the absent user and the empty notes
    // must not overwrite what the record holds.
    PasswordSuggestion update = suggestion(" ", std::nullopt, "new", 1, PasswordSuggestionKind::passwordUpdate(saved.id));
    update.notes = QString();
    engine.suggestions.push_back(update);
    auto updated = engine.confirm(update.id, 60);
    ASSERT_TRUE(updated.ok());
    EXPECT_EQ(updated->password, QStringLiteral("new"));
    EXPECT_EQ(updated->serviceName, QStringLiteral("GitHub")); // blank values keep the record's
    ASSERT_EQ(updated->previousPasswords.size(), 1u);
    EXPECT_EQ(updated->previousPasswords[0].value, QStringLiteral("old"));
    // The replaced password moves into the history with the record's earlier date of 10, not with
    // the 60 of the confirm.
    EXPECT_EQ(updated->previousPasswords[0].capturedAt, 10);
    EXPECT_EQ(updated->updatedAt, 60);
    EXPECT_EQ(updated->lastSeenAt, 60);

    PasswordSuggestion same = suggestion("GitHub", "octo", "new", 1, PasswordSuggestionKind::passwordUpdate(saved.id));
    engine.suggestions.push_back(same);
    auto unchanged = engine.confirm(same.id, 70);
    ASSERT_TRUE(unchanged.ok());
    // Confirming the password the record already has adds no history entry, yet the update date
    // still moves to 70.
    EXPECT_EQ(unchanged->previousPasswords.size(), 1u);
    EXPECT_EQ(unchanged->updatedAt, 70);

    PasswordSuggestion fresh = suggestion("New", "me", "pw");
    fresh.website = QStringLiteral("  ");
    engine.suggestions.push_back(fresh);
    auto created = engine.confirm(fresh.id, 80);
    ASSERT_TRUE(created.ok());
    // A website of spaces is stored as no value rather than as blank text.
    EXPECT_FALSE(created->website.has_value());
    EXPECT_EQ(created->createdAt, 80);
    // The new record, dated 80, goes ahead of the one last updated at 70, so the newest-first
    // order holds after a confirm too.
    EXPECT_EQ(engine.records.front().id, created->id);

    PasswordSuggestion attachment = suggestion(std::nullopt, std::nullopt, std::nullopt, 1,
                                               PasswordSuggestionKind::otpAttachment(saved.id));
    attachment.otp = otp();
    engine.suggestions.push_back(attachment);
    auto attached = engine.confirm(attachment.id, 90);
    ASSERT_TRUE(attached.ok());
    EXPECT_EQ(attached->otp, otp());
    // Attaching a setup at 90 does not count as seeing the login again: the date stays at the 70
    // of the last password confirm.
    EXPECT_EQ(attached->lastSeenAt, 70);
    EXPECT_EQ(engine.suggestions.size(), 2u); // only the failed ones are left
}

TEST(PasswordVaultEngineTest, DeleteAttachAndFilter)
{
    SearchFolding::ScopedLocale locale{icu::Locale("en_US")};
    PasswordVaultEngine engine;
    PasswordRecord saved = record("GitHub", "octo", "hunter2", 10);
    saved.notes = QStringLiteral("work account");
    engine.add(saved);
    engine.add(record("Mail", "me", "pw", 20));
    // Two suggestions point at the saved record, one at no record yet, and one would create a new
    // record. Deleting the saved record below tells these cases apart.
    engine.suggestions = {suggestion("a", "u", "p", 1, PasswordSuggestionKind::passwordUpdate(saved.id)),
                          suggestion("b", "u", "p", 1, PasswordSuggestionKind::otpAttachment(saved.id)),
                          suggestion("c", "u", "p", 1, PasswordSuggestionKind::otpAttachment(std::nullopt)),
                          suggestion("d", "u", "p")};
    // Notes are searched without regard to case, whereas the password in the next check must not
    // give a record away. An empty query returns both records.
    EXPECT_EQ(engine.filteredRecords(QStringLiteral("WORK")).size(), 1u);
    EXPECT_TRUE(engine.filteredRecords(QStringLiteral("hunter2")).empty());
    EXPECT_EQ(engine.filteredRecords(QString()).size(), 2u);

    EXPECT_EQ(engine.attach(otp(), QUuid::createUuid(), 30).error(), PasswordVaultEngineError::missingTarget);
    auto attached = engine.attach(otp(), saved.id, 30);
    ASSERT_TRUE(attached.ok());
    // The record started at 10, behind Mail at 20. Attaching at 30 makes it the newest and brings
    // it to the front.
    EXPECT_EQ(engine.records.front().id, saved.id);

    engine.deleteRecord(saved.id);
    EXPECT_EQ(engine.records.size(), 1u);
    // Suggestions aimed at the deleted record go with it, since confirming them could only fail
    // with missingTarget. The others stay in their order.
    ASSERT_EQ(engine.suggestions.size(), 2u);
    EXPECT_EQ(engine.suggestions[0].serviceName, QStringLiteral("c"));
    EXPECT_EQ(engine.suggestions[1].serviceName, QStringLiteral("d"));
}
