/*
 * Feeds fragments to CredentialCorrelationEngine one by one, as clips would arrive, and checks
 * when the values gathered so far become a PasswordSuggestion. Fragments from the same app build
 * up a session, and one that has given a suggestion is kept as completed, so that a later setup
 * can still join it. Times are passed in with the fragments, so no test waits. Each test gets a
 * new engine, but within a test the earlier calls are the context of the later ones, so their
 * order and the resets between them matter. The saved records given with each call decide whether
 * a login is new, an update or nothing to suggest.
 */
#include "Credentials/CredentialCorrelationEngine.h"

#include "Foundation/Crypto.h"
#include "History/SearchFolding.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

// The defaults let a test name only the values it is about; designated initializers must follow
// the order of these fields. Fragments that name no app share the default one and can therefore
// join.
struct FragmentSpec
{
    Date at = 0;
    std::optional<QString> app = QStringLiteral("org.example.browser");
    std::optional<QString> service;
    std::optional<QString> website;
    std::optional<QString> user;
    std::optional<QString> password;
    std::optional<OTPConfiguration> otp;
    QStringList evidence;
};

// Each fragment gets a new identifier but the same content hash, so the counts of contributing
// clips expected below rest on the identifiers.
CredentialFragment fragment(const FragmentSpec& s)
{
    return CredentialFragment(QUuid::createUuid(), QStringLiteral("hash"), s.at, s.app, s.service, s.website, s.user,
                              s.password, s.otp, s.evidence);
}

// Issuer and account are empty unless given, which lets a test see whether the engine fills them
// in from the login.
OTPConfiguration setup(QString issuer = QString(), QString account = QString())
{
    return OTPConfiguration(QByteArray("12345678901234567890"), std::move(issuer), std::move(account),
                            OTPAlgorithm::sha1, 6, 30, OTPKind::totp, 0);
}

PasswordRecord record(const QString& service, const QString& user, const QString& password,
                      std::optional<QString> website = std::nullopt)
{
    return PasswordRecord(QUuid::createUuid(), service, std::move(website), user, password, {}, std::nullopt, QString(), 0);
}

class CredentialCorrelationEngineTest : public ::testing::Test
{
protected:
    // Fixes the locale for folding, so that comparisons do not depend on the machine. Being
    // declared before the engine, it is in force before the engine is constructed and until after
    // it is destroyed.
    SearchFolding::ScopedLocale locale{icu::Locale("en_US")};
    CredentialCorrelationEngine engine;
};

} // namespace

TEST_F(CredentialCorrelationEngineTest, OneClipWithEverythingIsAHighConfidenceNewRecord)
{
    auto s = engine.ingest(fragment({.service = "GitHub", .user = "octo", .password = "S3cret!pw"}), {});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, PasswordSuggestionKind::newRecord());
    EXPECT_EQ(s->confidence, PasswordSuggestionConfidence::high);
    EXPECT_EQ(s->reason, QStringLiteral("Recognized together in one copied value."));
    EXPECT_EQ(s->contributingClipIDs.size(), 1u);
    // A session that has given its suggestion leaves the open sessions and is kept among the
    // completed ones.
    EXPECT_TRUE(engine.sessions.empty());
    EXPECT_EQ(engine.completedSessions.size(), 1u);
}

TEST_F(CredentialCorrelationEngineTest, JoinsWithinTheWindowOfTheSession)
{
    struct Case
    {
        const char* name;
        std::optional<QString> website;
        // Counted from the first fragment at 100, so the case of 31 ingests its password at 131.
        Date secondAt;
        std::optional<QString> secondApp;
        bool joins;
        PasswordSuggestionConfidence confidence;
    };
    const QString app = QStringLiteral("org.example.browser");
    // The cases bracket two windows: without a website 30 seconds still join and 31 do not; with
    // one, 119 join and 121 do not. The confidence of a case that does not join is never looked
    // at.
    const Case cases[] = {
        {"10 s without website", std::nullopt, 10, app, true, PasswordSuggestionConfidence::medium},
        {"30 s without website", std::nullopt, 30, app, true, PasswordSuggestionConfidence::medium},
        {"31 s without website", std::nullopt, 31, app, false, {}},
        {"119 s with website", QStringLiteral("https://github.com"), 119, app, true, PasswordSuggestionConfidence::high},
        {"121 s with website", QStringLiteral("https://github.com"), 121, app, false, {}},
        {"another app", std::nullopt, 5, QStringLiteral("org.example.other"), false, {}},
    };
    for (const Case& c : cases) {
        // Every case starts again at 100, mostly in the same app, so values left over from the
        // case before could otherwise complete this one.
        engine.reset();
        EXPECT_FALSE(engine.ingest(fragment({.at = 100, .service = "GitHub", .website = c.website, .user = "octo"}), {}));
        auto s = engine.ingest(fragment({.at = 100 + c.secondAt, .app = c.secondApp, .password = "S3cret!pw"}), {});
        ASSERT_EQ(s.has_value(), c.joins) << c.name;
        if (s) {
            EXPECT_EQ(s->confidence, c.confidence) << c.name;
            EXPECT_EQ(s->reason, QStringLiteral("Related values were copied from the same app within a short time."));
            EXPECT_EQ(s->contributingClipIDs.size(), 2u);
            // The suggestion is dated by the clip that completed it: 110 in the first case, not
            // 100.
            EXPECT_EQ(s->createdAt, 100 + c.secondAt);
        }
    }
}

TEST_F(CredentialCorrelationEngineTest, UnknownAppsShareAKeyAndResetForgets)
{
    EXPECT_FALSE(engine.ingest(fragment({.at = 0, .app = std::nullopt, .service = "A", .user = "u"}), {}));
    // Fragments without an app are filed under this fixed key, which is why the password a second
    // later finds them.
    ASSERT_TRUE(engine.sessions.count(QStringLiteral("unknown")));
    EXPECT_TRUE(engine.ingest(fragment({.at = 1, .app = std::nullopt, .password = "pw"}), {}));

    EXPECT_FALSE(engine.ingest(fragment({.at = 10, .service = "A", .user = "u"}), {}));
    engine.reset();
    // One second in the same app would be well within the window; only the reset keeps the
    // password from joining.
    EXPECT_FALSE(engine.ingest(fragment({.at = 11, .password = "pw"}), {}));
}

TEST_F(CredentialCorrelationEngineTest, ADifferentSecondPasswordStartsOver)
{
    // A user and a password without a service or website are not enough, so the session stays
    // open.
    EXPECT_FALSE(engine.ingest(fragment({.at = 0, .user = "u", .password = "first"}), {}));
    EXPECT_FALSE(engine.ingest(fragment({.at = 1, .password = "second"}), {}));
    // The first session's user name is gone with it.
    EXPECT_FALSE(engine.ingest(fragment({.at = 2, .service = "A"}), {}));
    auto s = engine.ingest(fragment({.at = 3, .user = "v"}), {});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->password, QStringLiteral("second"));
    EXPECT_EQ(s->username, QStringLiteral("v"));
    // The clips at 1, 2 and 3 count; the one at 0 went with the first session.
    EXPECT_EQ(s->contributingClipIDs.size(), 3u);
}

TEST_F(CredentialCorrelationEngineTest, SavedRecordsGiveNothingOrAnUpdate)
{
    const std::vector<PasswordRecord> saved = {record(QStringLiteral("github"), QStringLiteral("Octo"), QStringLiteral("pw"))};
    // The saved record is matched despite the different case and the surrounding spaces, and as
    // the password is the same there is nothing to suggest.
    EXPECT_FALSE(engine.ingest(fragment({.service = " GitHub ", .user = "octo", .password = "pw"}), saved));
    auto update = engine.ingest(fragment({.at = 100, .service = "GitHub", .user = "octo", .password = "new"}), saved);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->kind, PasswordSuggestionKind::passwordUpdate(saved[0].id));
    // The suggestion keeps the spelling of the new clip, not the saved "github".
    EXPECT_EQ(update->serviceName, QStringLiteral("GitHub"));
}

TEST_F(CredentialCorrelationEngineTest, SetupCopiedAfterTheLoginJoinsTheCompletedSession)
{
    auto login = engine.ingest(fragment({.at = 0, .service = "GitHub", .user = "octo", .password = "pw"}), {});
    ASSERT_TRUE(login);
    // The setup names neither service nor user; both are taken from the login completed 20 seconds
    // earlier and written into its empty issuer and account.
    auto withSetup = engine.ingest(fragment({.at = 20, .otp = setup()}), {});
    ASSERT_TRUE(withSetup);
    ASSERT_TRUE(withSetup->otp);
    EXPECT_EQ(withSetup->otp->issuer, QStringLiteral("GitHub"));
    EXPECT_EQ(withSetup->otp->accountName, QStringLiteral("octo"));

    PasswordRecord saved = record(QStringLiteral("GitHub"), QStringLiteral("octo"), QStringLiteral("pw"));
    saved.otp = setup(QStringLiteral("GitHub"), QStringLiteral("octo"));
    // Without this the login completed above would still be there for the second half, which
    // starts at 0 again.
    engine.reset();
    ASSERT_FALSE(engine.ingest(fragment({.at = 0, .service = "GitHub", .user = "octo", .password = "pw"}), {saved}));
    // The saved record already holds this password and setup, so neither the login nor the setup
    // copied after it has anything to add.
    EXPECT_FALSE(engine.ingest(fragment({.at = 5, .otp = setup()}), {saved}));
}

TEST_F(CredentialCorrelationEngineTest, HexadecimalPasswordsNeedAWebsiteAnAppAndTwoClips)
{
    // This evidence text marks the password as a mere hexadecimal candidate. The first round then
    // lacks a website, the second an app, and only the third has both.
    const QStringList hexTag = {QStringLiteral("standalone hexadecimal candidate")};
    const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef");
    EXPECT_FALSE(engine.ingest(fragment({.at = 0, .service = "A", .user = "u"}), {}));
    EXPECT_FALSE(engine.ingest(fragment({.at = 1, .password = hex, .evidence = hexTag}), {}));

    engine.reset();
    EXPECT_FALSE(engine.ingest(fragment({.at = 0, .app = std::nullopt, .service = "A", .website = "https://a.com", .user = "u"}), {}));
    EXPECT_FALSE(engine.ingest(fragment({.at = 1, .app = std::nullopt, .password = hex, .evidence = hexTag}), {}));

    engine.reset();
    EXPECT_FALSE(engine.ingest(fragment({.at = 0, .service = "A", .website = "https://a.com", .user = "u"}), {}));
    auto s = engine.ingest(fragment({.at = 1, .password = hex, .evidence = hexTag}), {});
    ASSERT_TRUE(s);
    // An ordinary password joined with a website reaches high confidence in the window test; the
    // hexadecimal candidate stays at medium.
    EXPECT_EQ(s->confidence, PasswordSuggestionConfidence::medium);
}

TEST_F(CredentialCorrelationEngineTest, FingerprintFoldsSiteAndUserButNotThePassword)
{
    PasswordSuggestion a;
    a.serviceName = QStringLiteral("GitHub.com");
    a.username = QStringLiteral(" Octo ");
    a.password = QStringLiteral("S3cret!pw");
    QByteArray key(32, '\0');
    for (int i = 0; i < 32; ++i) {
        key[i] = static_cast<char>(i);
    }
    const auto fingerprint = CredentialCorrelationEngine::suggestionFingerprint(a, key);
    ASSERT_TRUE(fingerprint);
    // HMAC-SHA256 of "github.com" U+001F "octo" U+001F "S3cret!pw" under the key 00 01 .. 1f.
    EXPECT_EQ(Crypto::hexLower(*fingerprint), QStringLiteral("ebff059c28ffbbc09be99ca9e11f9e2c5417c617c0f0aaee40970b17065aabe1"));

    PasswordSuggestion b = a;
    // The first suggestion has only a service name, this one also a website. Its host folds to the
    // same "github.com", with scheme and path left out, so the fingerprints agree.
    b.website = QStringLiteral("https://GITHUB.com/login");
    b.username = QStringLiteral("octo");
    EXPECT_EQ(CredentialCorrelationEngine::suggestionFingerprint(b, key), fingerprint);
    b.password = QStringLiteral("s3cret!pw");
    EXPECT_NE(CredentialCorrelationEngine::suggestionFingerprint(b, key), fingerprint);
    // A key of 31 bytes gives no fingerprint at all, rather than one made with a shorter key.
    EXPECT_FALSE(CredentialCorrelationEngine::suggestionFingerprint(a, key.left(31)).has_value());
}
