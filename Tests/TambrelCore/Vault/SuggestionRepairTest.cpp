/*
 * Checks that stored password suggestions are brought up to date with what the detection rules
 * read from their source clips today. Clips and suggestions are built by hand, placed on an engine
 * and passed through repairDetectedSuggestions, which changes the list in place and returns
 * whether it did. The last test splits this in two: a copy of the engine is repaired, then
 * applySuggestionRepairs carries the difference between the before and after lists into the live
 * engine, whose own list has moved on.
 */
#include "Vault/PasswordVaultEngine.h"

#include "History/SearchFolding.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

// The declared size and the single representation come from the same UTF-8 bytes, so they agree.
// The hash is one constant for all clips, so tests must tell clips apart by id.
ClipItem textClip(const QString& text, Date createdAt)
{
    return ClipItem(QUuid::createUuid(), createdAt, std::nullopt, ClipKind::text, false, QString(), QString(), std::nullopt,
                    QStringLiteral("org.example.app"), QStringLiteral("hash"), text.toUtf8().size(),
                    {{0, QStringLiteral("public.utf8-plain-text"), text.toUtf8()}});
}

// Values are stored exactly as given, which lets a test plant a password with stray quotes. The
// reason is the same text the first test expects after a repair.
PasswordSuggestion detected(std::optional<QString> service, std::optional<QString> user, std::optional<QString> password,
                            std::vector<QUuid> clips)
{
    return PasswordSuggestion(QUuid::createUuid(), PasswordSuggestionKind::newRecord(), std::move(service), std::nullopt,
                              std::move(user), std::move(password), std::nullopt, PasswordSuggestionConfidence::high,
                              QStringLiteral("Recognized together in one copied value."), std::move(clips), 100);
}

class SuggestionRepairTest : public ::testing::Test
{
protected:
    SearchFolding::ScopedLocale locale{icu::Locale("en_US")};
};

} // namespace

TEST_F(SuggestionRepairTest, StaleValuesTakeWhatTheRulesReadNow)
{
    const ClipItem clip = textClip(QStringLiteral("site: GitHub\nuser: octo\npassword: \"S3cret!pw\","), 10);
    PasswordVaultEngine engine;
    // Stored by older rules with the quotes and the comma.
    engine.suggestions = {detected(QStringLiteral("GitHub"), QStringLiteral("octo"), QStringLiteral("\"S3cret!pw\","), {clip.id})};
    // The stored 12 characters shrink to 9: both quotes and the trailing comma go.
    EXPECT_TRUE(engine.repairDetectedSuggestions({clip}));
    ASSERT_EQ(engine.suggestions.size(), 1u);
    EXPECT_EQ(engine.suggestions[0].password, QStringLiteral("S3cret!pw"));
    EXPECT_EQ(engine.suggestions[0].reason, QStringLiteral("Recognized together in one copied value."));
    EXPECT_FALSE(engine.repairDetectedSuggestions({clip})); // nothing left to change
}

TEST_F(SuggestionRepairTest, InvalidDetectionsAreDroppedAndUntouchablesStay)
{
    const ClipItem pathClip = textClip(QStringLiteral("/Users/me/key.pem"), 10);
    const ClipItem login = textClip(QStringLiteral("site: GitHub\nuser: octo\npassword: \"x\","), 20);
    PasswordSuggestion invalid = detected(QStringLiteral("Files"), QStringLiteral("me"), QStringLiteral("/Users/me/key.pem"),
                                          {pathClip.id});
    // With no user name left and a file path as its password, this is the one suggestion expected
    // to be removed.
    invalid.username.reset();
    PasswordSuggestion edited = detected(QStringLiteral("GitHub"), QStringLiteral("octo"), QStringLiteral("\"x\","), {login.id});
    edited.userEdited = true;
    PasswordSuggestion noted = edited;
    noted.id = QUuid::createUuid();
    // The copy came with userEdited set; clearing it leaves the note as the only thing that
    // protects this entry. withSetup below swaps the note for a one-time code setup in the same
    // way.
    noted.userEdited.reset();
    noted.notes = QStringLiteral("keep");
    PasswordSuggestion withSetup = noted;
    withSetup.id = QUuid::createUuid();
    withSetup.notes.reset();
    withSetup.otp = OTPConfiguration(QByteArray("12345678901234567890"), QString(), QString(), OTPAlgorithm::sha1, 6, 30,
                                     OTPKind::totp, 0);
    // The second id belongs to no clip handed to the repair, so the sources are incomplete and the
    // entry has to stay as it is.
    PasswordSuggestion missingClip = detected(QStringLiteral("GitHub"), QStringLiteral("octo"), QStringLiteral("\"x\","),
                                              {login.id, QUuid::createUuid()});

    PasswordVaultEngine engine;
    engine.suggestions = {invalid, edited, noted, withSetup, missingClip};
    EXPECT_TRUE(engine.repairDetectedSuggestions({pathClip, login}));
    // The four survivors keep their order and still hold the quoted password, although the login
    // clip would now give a bare x.
    EXPECT_EQ(engine.suggestions, (std::vector<PasswordSuggestion>{edited, noted, withSetup, missingClip}));
}

TEST_F(SuggestionRepairTest, MergeKeepsWhatChangedMeanwhile)
{
    const ClipItem clip = textClip(QStringLiteral("site: GitHub\nuser: octo\npassword: \"S3cret!pw\","), 10);
    PasswordVaultEngine live;
    const PasswordSuggestion stale = detected(QStringLiteral("GitHub"), QStringLiteral("octo"), QStringLiteral("\"S3cret!pw\","), {clip.id});
    const PasswordSuggestion editedLater = detected(QStringLiteral("Mail"), QStringLiteral("me"), QStringLiteral("\"pw\","), {clip.id});
    const PasswordSuggestion confirmedLater = detected(QStringLiteral("GitHub"), QStringLiteral("amy"), QStringLiteral("pw2"), {clip.id});
    live.suggestions = {stale, editedLater, confirmedLater};

    PasswordVaultEngine copy = live;
    // The snapshot has to be taken before the repair, because the repair rewrites copy.suggestions
    // in place.
    const std::vector<PasswordSuggestion> before = copy.suggestions;
    copy.repairDetectedSuggestions({clip});
    const std::vector<PasswordSuggestion> after = copy.suggestions;

    // Meanwhile on the owner's thread: one edited, one confirmed (gone), one new.
    live.suggestions[1].notes = QStringLiteral("edited");
    live.suggestions.erase(live.suggestions.begin() + 2);
    const PasswordSuggestion added = detected(QStringLiteral("New"), QStringLiteral("n"), QStringLiteral("p"), {});
    // The new entry lands at index 2, where the confirmed one stood in the before list, so
    // matching by position would pair two unrelated suggestions.
    live.suggestions.push_back(added);

    live.applySuggestionRepairs(before, after);
    ASSERT_EQ(live.suggestions.size(), 3u);
    EXPECT_EQ(live.suggestions[0].password, QStringLiteral("S3cret!pw")); // repaired
    EXPECT_EQ(live.suggestions[1].notes, QStringLiteral("edited"));      // not overwritten
    EXPECT_EQ(live.suggestions[2], added);                                // not touched
}
