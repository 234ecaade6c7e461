/*
 * Checks the model behind a sheet that adds a one-time code to a login, driving it through its
 * setters, its load call and its main button. Two callbacks record what leaves the model: a single
 * configuration with a login's id goes to `saved`, and a list of accounts to review goes to
 * `imported`. Loads are faked by operations that answer at once, or that hold their completion so
 * a test can answer late and out of order. The last test covers the choice of the folder where the
 * image chooser opens.
 */
#include "PasswordViews/AddOTPSheetModel.h"

#include "OneTimeCodes/OTPProvisioningParser.h"
#include "TestSupport/PasswordViewsTesting.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// A failed parse is recorded with EXPECT and gives an empty list, because ASSERT macros cannot be
// used in a function that returns a value.
std::vector<OTPImportCandidate> parsed(const QString& link)
{
    auto result = OTPProvisioningParser::parse(link);
    EXPECT_TRUE(result.ok());
    return result.ok() ? result.value() : std::vector<OTPImportCandidate>{};
}

// The completion runs before the operation returns, so a test can look at the outcome straight
// after load().
OTPImportOperation answering(OTPImportResult result)
{
    return [result](OTPImportCompletion completion) { completion(result); };
}

class AddOTPSheetModelTest : public ::testing::Test
{
protected:
    AddOTPSheetModelTest()
        : records{sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw")),
                  sampleRecord(QStringLiteral("Bank"), QStringLiteral("bob"), QStringLiteral("pw"))},
          sheet(
              records,
              [this](const OTPConfiguration& configuration, const QUuid& id) {
                  saved.emplace_back(configuration, id);
              },
              [this](const std::vector<OTPImportCandidate>& candidates) { imported.push_back(candidates); })
    {
    }

    // Declared before `sheet`, since members are built in declaration order and the sheet's
    // constructor reads this list.
    std::vector<PasswordRecord> records;
    std::vector<std::pair<OTPConfiguration, QUuid>> saved;
    std::vector<std::vector<OTPImportCandidate>> imported;
    AddOTPSheetModel sheet;
};

} // namespace

TEST_F(AddOTPSheetModelTest, ListsTheLoginsToChooseFrom)
{
    // The placeholder comes first, then the logins in the order given: index 2 is records[1].
    // Sorted by name, Bank would have been at index 1.
    const std::vector<QString> options = sheet.loginOptions();
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[0], QStringLiteral("Choose a login"));
    EXPECT_EQ(options[2], QStringLiteral("Bank — bob"));
    EXPECT_FALSE(sheet.showsCandidatePicker());
}

TEST_F(AddOTPSheetModelTest, AddOTPNeedsALoginAndADetectedAccountOrAKey)
{
    sheet.setSetupKey(QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    EXPECT_FALSE(sheet.mainButtonEnabled()) << "no login chosen";
    EXPECT_EQ(sheet.mainButtonTitle(), QStringLiteral("Add OTP"));
    // Calls the action although the button is disabled: the model itself has to refuse, not only
    // the view.
    sheet.activateMainButton();
    EXPECT_TRUE(saved.empty());

    // The key typed above is still in the sheet, so choosing a login is what enables the button.
    sheet.setTargetID(records[1].id);
    sheet.setIssuer(QStringLiteral("Bank"));
    sheet.setAccount(QStringLiteral("bob"));
    EXPECT_TRUE(sheet.mainButtonEnabled());
    sheet.activateMainButton();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].second, records[1].id);
    EXPECT_EQ(saved[0].first.issuer, QStringLiteral("Bank"));
    EXPECT_EQ(saved[0].first.secret, rfcSecret);
}

TEST_F(AddOTPSheetModelTest, AKeyOfSpacesEnablesTheButtonAndFailsAsBase32)
{
    sheet.setTargetID(records[0].id);
    // Enabling asks only for a key that is not empty and does not trim it. Whether the key is
    // Base32 is decided on activation, which then sets a message and saves nothing.
    sheet.setSetupKey(QStringLiteral("   "));
    EXPECT_TRUE(sheet.mainButtonEnabled());
    sheet.activateMainButton();
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(sheet.messageKey(), QStringLiteral("The setup key is not valid Base32 data."));
}

TEST_F(AddOTPSheetModelTest, ADetectedAccountWinsOverTheTypedFields)
{
    sheet.setTargetID(records[0].id);
    // This key differs from the one in the link, so the secret that gets saved shows which source
    // won.
    sheet.setSetupKey(QStringLiteral("JBSWY3DPEHPK3PXP"));
    sheet.load(answering(parsed(totpLink(QStringLiteral("Mail"), QStringLiteral("alice")))));
    EXPECT_FALSE(sheet.working());
    ASSERT_TRUE(sheet.showsCandidatePicker());
    // The picker shows even for one account, and that account is already selected.
    EXPECT_EQ(sheet.selectedCandidateID(), sheet.candidates()[0].id);
    EXPECT_EQ(sheet.setupKey(), QStringLiteral("JBSWY3DPEHPK3PXP")) << "a load keeps the typed fields";
    // With the typed key gone, only the selected account can keep the button enabled.
    sheet.setSetupKey(QString());
    EXPECT_TRUE(sheet.mainButtonEnabled());
    sheet.activateMainButton();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].first.accountName, QStringLiteral("alice"));
    EXPECT_EQ(saved[0].first.secret, rfcSecret);
}

TEST_F(AddOTPSheetModelTest, SeveralAccountsOrOnePageOfALargerExportAreReviewed)
{
    sheet.load(answering(parsed(migrationLink({{"A", "a"}, {"B", "b"}}))));
    EXPECT_TRUE(sheet.importsMultipleAccounts());
    EXPECT_EQ(sheet.mainButtonTitle(), QStringLiteral("Review 2 OTP Accounts"));
    EXPECT_TRUE(sheet.mainButtonEnabled()) << "no login needed";
    sheet.activateMainButton();
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(imported[0].size(), 2u);
    // Reviewed accounts go to the import callback alone, because no login was chosen to attach
    // them to.
    EXPECT_TRUE(saved.empty());

    std::vector<OTPImportCandidate> page = parsed(totpLink(QStringLiteral("Mail"), QStringLiteral("alice")));
    // Marks the single account as part of a batch of three. One candidate would normally be
    // attached directly, but a batch size above 1 sends it to review as well. The title counts the
    // accounts at hand, so it says 1 and not 3.
    page[0].batchID = 9;
    page[0].batchSize = 3;
    page[0].batchIndex = 1;
    sheet.load(answering(page));
    EXPECT_TRUE(sheet.importsMultipleAccounts());
    EXPECT_EQ(sheet.mainButtonTitle(), QStringLiteral("Review 1 OTP Accounts"));
}

TEST_F(AddOTPSheetModelTest, FailedAndCancelledLoads)
{
    sheet.load(answering(OTPImportError::recognitionFailed));
    EXPECT_FALSE(sheet.working());
    EXPECT_EQ(sheet.messageKey(), QStringLiteral("No supported OTP setup QR was found."));

    // The message of the failed load is still set at this point, so finding none afterwards proves
    // that the new load cleared it.
    sheet.load(answering(OTPImportError::cancelled));
    EXPECT_FALSE(sheet.working());
    EXPECT_FALSE(sheet.messageKey().has_value()) << "each load clears the message; a cancel sets none";
}

TEST_F(AddOTPSheetModelTest, EachLoadIsTakenInAsItArrivesWhateverWasTypedMeanwhile)
{
    // Filled in the order the loads start: 0 is the slow image, 1 and 2 overlap, 3 is dropped by
    // disappear(), and 4 outlives its model.
    std::vector<OTPImportCompletion> held;
    const OTPImportOperation slow = [&held](OTPImportCompletion completion) {
        held.push_back(std::move(completion));
    };

    // A slow image, then the user types a key and picks a login: the image's result still arrives
    // and is shown, and the typed key stays.
    sheet.load(slow);
    EXPECT_TRUE(sheet.working());
    sheet.setSetupKey(QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    sheet.setIssuer(QStringLiteral("Typed"));
    EXPECT_TRUE(sheet.working()) << "typing does not stop the load";
    held[0](parsed(totpLink(QStringLiteral("Mail"), QStringLiteral("alice"))));
    EXPECT_FALSE(sheet.working());
    ASSERT_EQ(sheet.candidates().size(), 1u);
    EXPECT_EQ(sheet.selectedCandidateID(), sheet.candidates()[0].id);
    EXPECT_EQ(sheet.setupKey(), QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));

    // Two loads under way: the indicator runs until both have answered, and each result replaces
    // the one before as it arrives.
    sheet.load(slow);
    sheet.load(slow);
    // The second of the two loads answers first. One is still open, so the indicator stays on
    // while its two accounts already show.
    held[2](parsed(migrationLink({{"Bank", "x"}, {"Bank", "y"}})));
    EXPECT_TRUE(sheet.working());
    EXPECT_EQ(sheet.candidates().size(), 2u);
    // The load that started earlier answers last and still replaces the newer result: order of
    // arrival decides, not order of start.
    held[1](parsed(totpLink(QStringLiteral("Late"), QStringLiteral("late"))));
    EXPECT_FALSE(sheet.working());
    ASSERT_EQ(sheet.candidates().size(), 1u);
    EXPECT_EQ(sheet.candidates()[0].configuration.issuer, QStringLiteral("Late"));

    // The sheet going away drops what is still under way; a completion after the model is gone too.
    sheet.load(slow);
    // The indicator stops here although held[3] has not answered; its later error must not set a
    // message.
    sheet.disappear();
    EXPECT_FALSE(sheet.working());
    held[3](OTPImportError::nothingFound);
    EXPECT_FALSE(sheet.messageKey().has_value());
    {
        // Empty callbacks are enough because the main button is never activated on this model.
        AddOTPSheetModel gone({}, {}, {});
        gone.load(slow);
    }
    // Nothing is asserted: the call itself has to return without reaching into the destroyed
    // model.
    held[4](OTPImportError::nothingFound);
}

TEST(AddOTPSheetModelImageFolderTest, TheImageChooserOpensInPicturesOrHomeNeverTheWorkingFolder)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString home = scratch.path() + QStringLiteral("/home");
    const QString pictures = home + QStringLiteral("/Pictures");
    // Creates both the home folder and Pictures inside it, so in the table below only Bilder is
    // missing.
    ASSERT_TRUE(QDir().mkpath(pictures));
    const struct
    {
        QString pictures;
        QString expected;
    } cases[] = {
        {pictures, pictures},
        {home + QStringLiteral("/Bilder"), home}, // named in the user's folders but missing
        {QString(), home},                        // no pictures folder on this system
    };
    for (const auto& c : cases) {
        // The pictures folder is used only if it exists; a missing or empty path falls back to
        // home.
        EXPECT_EQ(AddOTPSheetModel::imageFolder(c.pictures, home), c.expected) << c.pictures.toStdString();
    }
}
