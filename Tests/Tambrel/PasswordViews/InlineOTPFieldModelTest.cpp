/*
 * Checks the one-time-code field of the login editor, which turns typed text or a pasted import
 * into a configuration or an error message. Text is parsed as it is set, and names missing from it
 * are filled in from the service and user name given to the field. Several accounts open a picker,
 * and the field stays invalid until one is chosen. A paste answers through a completion, at once
 * or when the test calls it; typing or disappear() in between makes that answer stale, and a stale
 * answer must change nothing.
 */
#include "PasswordViews/InlineOTPFieldModel.h"

#include "OneTimeCodes/OTPProvisioningParser.h"
#include "TestSupport/PasswordViewsTesting.h"

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// An import whose completion the test calls when it likes.
struct HeldImport
{
    // In the order of the paste() calls, so one HeldImport can serve several fields.
    std::vector<OTPImportCompletion> completions;
    // The operation captures `this`, so the HeldImport has to live at least until the paste has
    // started.
    OTPImportOperation operation()
    {
        return [this](OTPImportCompletion completion) { completions.push_back(std::move(completion)); };
    }
};

// Answers before paste() returns, for tests where the delay does not matter.
OTPImportOperation answering(OTPImportResult result)
{
    return [result](OTPImportCompletion completion) { completion(result); };
}

std::vector<OTPImportCandidate> candidatesOf(const QString& link)
{
    auto parsed = OTPProvisioningParser::parse(link);
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? parsed.value() : std::vector<OTPImportCandidate>{};
}

class InlineOTPFieldModelTest : public ::testing::Test
{
protected:
    // These stand for the editor's own service and user name, which a setup without names takes
    // over.
    InlineOTPFieldModelTest()
    {
        field.setIssuer(QStringLiteral("Mail"));
        field.setAccount(QStringLiteral("alice"));
    }
    // The arguments are the starting configuration, whether editing is allowed and whether
    // passwords are hidden.
    InlineOTPFieldModel field{std::nullopt, true, false};
};

} // namespace

TEST_F(InlineOTPFieldModelTest, TypedTextTable)
{
    // Blank text is valid without a configuration, since a login needs no code. The OtPaUtH- row
    // ends in the same key that is accepted above, yet the text as a whole is refused. A
    // counter-based link gets a message of its own instead of the general one.
    const struct
    {
        QString text;
        bool hasConfiguration;
        bool valid;
        std::optional<QString> message;
    } cases[] = {
        {QString(), false, true, std::nullopt},
        {QStringLiteral("  \n "), false, true, std::nullopt},
        {QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"), true, true, std::nullopt},
        {QStringLiteral(" gezd gnbv gy3t qojq gezd gnbv gy3t qojq "), true, true, std::nullopt},
        {totpLink(QStringLiteral("Bank"), QStringLiteral("bob")), true, true, std::nullopt},
        {QStringLiteral("not base32 !!"), false, false,
         QStringLiteral("Enter a valid OTP setup key or link.")},
        {QStringLiteral("otpauth://nonsense"), false, false,
         QStringLiteral("Enter a valid OTP setup key or link.")},
        {QStringLiteral("OtPaUtH-GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"), false, false,
         QStringLiteral("Enter a valid OTP setup key or link.")},
        {QStringLiteral("otpauth://hotp/Bank:bob?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&counter=3"), false,
         false, QStringLiteral("Use a TOTP setup QR or key.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // One field serves all rows, so each parse must also replace what the row before left: the
        // text that is not Base32 has to clear the configuration of the Bank link.
        field.setText(c.text);
        EXPECT_EQ(field.configuration().has_value(), c.hasConfiguration);
        EXPECT_EQ(field.valid(), c.valid);
        EXPECT_EQ(field.messageKey(), c.message);
        EXPECT_EQ(field.showsCode(), c.hasConfiguration);
    }
}

TEST_F(InlineOTPFieldModelTest, ABareKeyTakesTheEditorsServiceAndUserName)
{
    field.setText(QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    ASSERT_TRUE(field.configuration().has_value());
    EXPECT_EQ(field.configuration()->issuer, QStringLiteral("Mail"));
    EXPECT_EQ(field.configuration()->accountName, QStringLiteral("alice"));
    // A bare key says nothing about its kind, so it is taken as time-based.
    EXPECT_EQ(field.configuration()->kind, OTPKind::totp);
    EXPECT_EQ(field.configuration()->secret, rfcSecret);
}

TEST_F(InlineOTPFieldModelTest, AMigrationLinkWithThreeAccountsShowsThePicker)
{
    field.setText(
        migrationLink({{"Alpha", "a@example.org"}, {"", "b@example.org"}, {"Gamma", "c@example.org"}}));
    ASSERT_TRUE(field.showsPicker());
    EXPECT_FALSE(field.valid());
    EXPECT_FALSE(field.configuration().has_value());
    EXPECT_FALSE(field.selectedID().has_value()) << "\"Choose a login\" is selected";
    const std::vector<QString> options = field.pickerOptions();
    // The placeholder and the three accounts.
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[0], QStringLiteral("Choose a login"));
    EXPECT_EQ(options[1], QStringLiteral("Alpha — a@example.org"));

    // Choosing the placeholder is no choice, so the picker stays open.
    field.choose(std::nullopt);
    EXPECT_TRUE(field.showsPicker());

    // The second account has no issuer: it takes the editor's service.
    const QUuid second = field.candidates()[1].id;
    field.choose(second);
    EXPECT_FALSE(field.showsPicker());
    EXPECT_TRUE(field.valid());
    ASSERT_TRUE(field.configuration().has_value());
    EXPECT_EQ(field.configuration()->issuer, QStringLiteral("Mail"));
    EXPECT_EQ(field.configuration()->accountName, QStringLiteral("b@example.org"));
    EXPECT_TRUE(field.text().startsWith(QStringLiteral("otpauth://totp/")));
    // The choice replaces the migration link with the link of the chosen account, so text and
    // configuration agree again.
    EXPECT_EQ(field.text(), OTPProvisioningParser::editableText(*field.configuration()));
}

TEST_F(InlineOTPFieldModelTest, PickingACounterBasedAccountIsRefused)
{
    // The second argument marks the account at index 1, Beta, as counter-based.
    field.setText(migrationLink({{"Alpha", "a"}, {"Beta", "b"}}, {1}));
    ASSERT_TRUE(field.showsPicker());
    // Such an account is still listed in the picker and is refused only when it is chosen.
    field.choose(field.candidates()[1].id);
    EXPECT_FALSE(field.valid());
    EXPECT_FALSE(field.configuration().has_value());
    EXPECT_EQ(field.messageKey(), QStringLiteral("Use a TOTP setup QR or key."));
    field.setText(QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    EXPECT_FALSE(field.messageKey().has_value()) << "every parse clears the message";
}

TEST_F(InlineOTPFieldModelTest, AStalePasteResultChangesNothing)
{
    field.setText(totpLink(QStringLiteral("Bank"), QStringLiteral("bob")));
    const auto before = field.configuration();
    HeldImport import;
    // The paste is now under way, and the paste button stays off until it ends.
    field.paste(import.operation());
    EXPECT_TRUE(field.working());
    EXPECT_FALSE(field.pasteEnabled());

    // Typing abandons the paste at once: the indicator stops before the import has answered.
    field.setText(QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ")); // the user types meanwhile
    EXPECT_FALSE(field.working());
    const QString typed = field.text();
    const auto typedConfiguration = field.configuration();

    ASSERT_EQ(import.completions.size(), 1u);
    import.completions[0](candidatesOf(totpLink(QStringLiteral("Late"), QStringLiteral("late"))));
    EXPECT_EQ(field.text(), typed);
    EXPECT_EQ(field.configuration(), typedConfiguration);
    EXPECT_FALSE(field.working());
    // Makes sure the typed key really changed the configuration; otherwise the comparisons above
    // would prove little.
    EXPECT_NE(before, typedConfiguration);
}

TEST_F(InlineOTPFieldModelTest, AResultAfterTheFieldWentAwayIsDropped)
{
    HeldImport import;
    {
        InlineOTPFieldModel gone(std::nullopt, true, false);
        gone.paste(import.operation());
        gone.disappear();
    }
    import.completions[0](OTPImportError::nothingFound); // must not touch the destroyed model

    // This field still exists when its answer comes, so here the effect of a dropped result can be
    // checked. It is the second paste on the same import, hence completions[1].
    InlineOTPFieldModel closed(std::nullopt, true, false);
    closed.paste(import.operation());
    closed.disappear();
    import.completions[1](candidatesOf(totpLink(QStringLiteral("Late"), QStringLiteral("late"))));
    EXPECT_FALSE(closed.configuration().has_value());
    EXPECT_TRUE(closed.working()) << "a stale result changes nothing, the indicator included";
}

TEST_F(InlineOTPFieldModelTest, PasteOutcomes)
{
    // Gives the field something to lose, so the failed and cancelled pastes below can show that
    // they keep it.
    field.setText(totpLink(QStringLiteral("Bank"), QStringLiteral("bob")));
    const auto kept = field.configuration();

    field.paste(answering(OTPImportError::nothingFound));
    EXPECT_FALSE(field.working());
    EXPECT_EQ(field.messageKey(), QStringLiteral("No valid OTP setup was found in the selected content."));
    EXPECT_EQ(field.configuration(), kept);
    // A failed paste sets a message but leaves the field valid, because the earlier configuration
    // still stands.
    EXPECT_TRUE(field.valid());

    // A cancel sets no message of its own, but the message of the previous paste goes away.
    field.paste(answering(OTPImportError::cancelled));
    EXPECT_FALSE(field.messageKey().has_value());
    EXPECT_EQ(field.configuration(), kept);

    // The link names an account but no issuer, so carol stays and only the service comes from the
    // editor.
    field.paste(answering(
        candidatesOf(QStringLiteral("otpauth://totp/carol?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"))));
    ASSERT_TRUE(field.configuration().has_value());
    EXPECT_EQ(field.configuration()->accountName, QStringLiteral("carol"));
    EXPECT_EQ(field.configuration()->issuer, QStringLiteral("Mail"));

    // An import of several accounts needs a choice first, so the field turns invalid although it
    // held carol's setup a moment ago.
    field.paste(answering(candidatesOf(migrationLink({{"A", "a"}, {"B", "b"}}))));
    EXPECT_TRUE(field.showsPicker());
    EXPECT_FALSE(field.valid());
}

TEST_F(InlineOTPFieldModelTest, OpeningShowsTheLinkWithoutParsingAndMasksItWhilePasswordsAreHidden)
{
    InlineOTPFieldModel opened(totp(), true, true);
    EXPECT_EQ(opened.text(), OTPProvisioningParser::editableText(totp()));
    EXPECT_TRUE(opened.masksText());
    opened.setHidePasswords(false);
    EXPECT_FALSE(opened.masksText());

    // Without edit access pasting is off, but the code itself can still be read.
    opened.setCanEdit(false);
    EXPECT_FALSE(opened.pasteEnabled());
    EXPECT_TRUE(opened.showsCode());
}
