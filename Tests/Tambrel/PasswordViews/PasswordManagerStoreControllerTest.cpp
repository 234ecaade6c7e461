#include "PasswordViews/PasswordManagerStoreController.h"

#include "PasswordManager/PasswordManagerTesting.h"
#include "PasswordViews/PasswordListModel.h"
#include "PasswordViews/PasswordsView.h"
#include "Shell/AppPreferences.h"
#include "Shell/InMemorySettingsDomain.h"
#include "TestSupport/PasswordViewsTesting.h"

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

// The list on the real password-manager controller: what the list does reaches the vault, and the
// controller's changes reach the list.
TEST(PasswordManagerStoreControllerTest, TheListWorksThroughThePasswordManager)
{
    PasswordManagerFixture fixture;
    auto store = fixture.make(ArchiveProtectionMode::localFile, false);
    PasswordManagerStoreController controller(*store);
    AppPreferences preferences(std::make_unique<InMemorySettingsDomain>());
    preferences.setPasswordManagerEnabled(true);
    ManualClock clock;
    PasswordListModel list(controller, preferences, {}, clock);
    int changes = 0;
    QObject::connect(&controller, &PasswordListController::changed, [&changes] { ++changes; });

    list.addLogin();
    PasswordRecord login = *list.editorSetup().record;
    login.serviceName = QStringLiteral("Mail");
    login.username = QStringLiteral("alice");
    login.password = QStringLiteral("pw");
    list.saveRecord(login);
    ASSERT_EQ(store->records().size(), 1u);
    EXPECT_EQ(list.visibleRecords().size(), 1u);
    EXPECT_GT(changes, 0);

    // An imported setup that matches no login becomes an attachment suggestion; confirming it
    // without a chosen login is refused, and the editor opens on it.
    list.addOTP();
    list.importOTP(
        {OTPImportCandidate(QUuid::createUuid(), totp(QStringLiteral("Bank"), QStringLiteral("bob")),
                            std::nullopt, std::nullopt, std::nullopt)});
    ASSERT_EQ(store->suggestions().size(), 1u);
    const auto cards = list.loginCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1].content.status, QStringLiteral("OTP setup"));
    list.perform(PasswordListModel::CardAction::confirm, cards[1].id);
    EXPECT_EQ(list.sheet(), PasswordListModel::Sheet::suggestionEditor);
    EXPECT_TRUE(store->lastError().has_value());

    // Attaching through the sheet's save reaches the login.
    list.closeSheet();
    list.addOTP();
    list.saveOTP(totp(QStringLiteral("Mail"), QStringLiteral("alice")), login.id);
    ASSERT_TRUE(store->records()[0].otp.has_value());

    list.perform(PasswordListModel::CardAction::deleteLogin, login.id);
    list.confirmDelete();
    EXPECT_TRUE(store->records().empty());
}

TEST(PasswordManagerStoreControllerTest, TheListFollowsThePasswordManagersChanges)
{
    PasswordManagerFixture fixture;
    auto store = fixture.make(ArchiveProtectionMode::localFile, false);
    AppPreferences preferences(std::make_unique<InMemorySettingsDomain>());
    preferences.setPasswordManagerEnabled(true);
    ManualClock clock;
    std::unique_ptr<PasswordsView> view(PasswordsView::forPasswordManager(
        *store, preferences, {}, PasswordViewServices{fixture.scheduler, clock, {}, {}}));
    view->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->cards().isEmpty());

    const PasswordRecord record =
        sampleRecord(QStringLiteral("Mail"), QStringLiteral("alice"), QStringLiteral("pw"));
    store->add(record);
    QCoreApplication::processEvents();
    ASSERT_EQ(view->cards().size(), 1);
    EXPECT_TRUE(view->cards().contains(record.id));

    view->setQuery(QStringLiteral("pw"));
    EXPECT_TRUE(view->cards().isEmpty()) << "a password is never searched";
    view->setQuery(QStringLiteral("mail"));
    EXPECT_EQ(view->cards().size(), 1);
}
