// The password manager connected to the capture path and the preference as the shell connects it.
#include "PasswordManager/PasswordManagerStore.h"

#include "PasswordManagerTesting.h"
#include "TestSupport/CaptureTesting.h"

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

class PasswordManagerWiringTest : public ::testing::Test, protected CaptureFixture
{
protected:
    PasswordManagerWiringTest()
        : vaults(std::make_shared<RecordingArchiveStore>()),
          passwords(ArchiveProtectionMode::localFile, true, vaults, scheduler, steppingClock, sleeper)
    {
        passwords.setCanModify([this] { return preferences.passwordManagerEnabled(); });
        passwords.setHistoryItems([this] { return store.items(); });
        monitor->setPasswordHandoff(passwords.captureHandoff());
        // The preference announces a change before it takes effect, so access is reconciled later.
        QObject::connect(
            &preferences, &AppPreferences::passwordManagerEnabledWillChange, &passwords,
            [this](bool) { passwords.reconcileAccess(); }, Qt::QueuedConnection);
        passwords.reconcileAccess(); // the value at launch
    }

    void settlePasswords()
    {
        for (int round = 0; round < 8; ++round) {
            QCoreApplication::processEvents();
            passwords.waitForParseQueue();
            passwords.waitForSaveQueue();
        }
        QCoreApplication::processEvents();
    }

    std::shared_ptr<RecordingArchiveStore> vaults;
    PasswordManagerStore passwords;
};

} // namespace

TEST_F(PasswordManagerWiringTest, ALoginCopiedInAnotherApplicationBecomesASuggestionOnlyWhileEnabled)
{
    const bool enabledAtLaunch = preferences.passwordManagerEnabled();
    EXPECT_EQ(passwords.hasAccess(), enabledAtLaunch);

    preferences.setPasswordManagerEnabled(false);
    settlePasswords();
    copyText("GitHub\nlogin: octo\npassword: S3cret!pw");
    poll();
    settlePasswords();
    EXPECT_TRUE(passwords.suggestions().empty());

    preferences.setPasswordManagerEnabled(true);
    settlePasswords();
    EXPECT_TRUE(passwords.hasAccess());
    // Switched on for a vault never scanned: the history scan finds the login copied meanwhile.
    EXPECT_TRUE(passwords.hasScannedHistory());
    ASSERT_EQ(passwords.suggestions().size(), 1u);

    copyText("GitLab\nlogin: amy\npassword: An0ther!pw");
    poll();
    settlePasswords();
    ASSERT_EQ(passwords.suggestions().size(), 2u);
    EXPECT_EQ(passwords.suggestions().front().contributingClipIDs,
              std::vector<QUuid>{store.items().front().id});
}
