/*
 * Checks a value that is copied by a click and confirms it for a short time, and the login card
 * that decides which rows to show. The copy action appends to `copies`, and the scheduler moves
 * only when a test advances it, so the timed confirmation needs no real waiting. Shown and copied
 * text are compared separately, because masking and the removal of control characters may change
 * only what is shown. The card tests need neither helper, since a card is built from its content
 * and two flags.
 */
#include "PasswordViews/CopyValueModel.h"

#include "Capture/MainThreadScheduler.h"
#include "PasswordViews/LoginCardModel.h"
#include "PasswordViews/PasswordViewTexts.h"
#include "TestSupport/PasswordViewsTesting.h"

#include <gtest/gtest.h>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// The models are locals of the test bodies, so the scheduler and the list of copies outlive them.
class CopyValueModelTest : public ::testing::Test
{
protected:
    ManualMainThreadScheduler scheduler;
    std::vector<QString> copies;
    CopyValueModel::CopyAction copy = [this](const QString& text) { copies.push_back(text); };
};

} // namespace

TEST_F(CopyValueModelTest, AMaskedValueShowsTenBulletsAndCopiesTheRealValue)
{
    CopyValueModel value(QStringLiteral("correct horse battery staple"), QStringLiteral("Password"), true,
                         copy, scheduler);
    EXPECT_EQ(value.displayText(), QString(10, QChar(0x2022)));
    EXPECT_EQ(value.accessibleValue(), QStringLiteral("Hidden"));
    EXPECT_EQ(value.helpText(), QStringLiteral("Copy Password"));
    // The help text is built from the label, so a tooltip cannot give away a masked value.
    EXPECT_FALSE(value.helpText().contains(QStringLiteral("horse")));

    value.click();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0], QStringLiteral("correct horse battery staple"));
    EXPECT_EQ(value.accessibleValue(), QStringLiteral("Copied"));

    // One character here against 28 above, and both must show the same ten bullets.
    CopyValueModel shortValue(QStringLiteral("x"), QStringLiteral("Password"), true, copy, scheduler);
    EXPECT_EQ(shortValue.displayText(), value.displayText()) << "the bullets never tell the length";
}

TEST_F(CopyValueModelTest, AnUnmaskedValueShowsItself)
{
    CopyValueModel value(QStringLiteral("alice"), QStringLiteral("User name"), false, copy, scheduler);
    EXPECT_EQ(value.displayText(), QStringLiteral("alice"));
    EXPECT_EQ(value.accessibleValue(), QStringLiteral("alice"));
    EXPECT_FALSE(value.showsCheckmark());
}

TEST_F(CopyValueModelTest, NamesFromASetupLinkShowWithoutControlCharactersAndCopyAsStored)
{
    // As a setup link "otpauth://totp/Evil%00Bank:j%0Ak?issuer=Evil%00Bank" gives them.
    const QString service = QString::fromUtf16(u"Evil\0Bank", 9); // the NUL counted
    // In one-line fields the NUL vanishes, a newline turns into a space, and the three characters
    // \r, \n and \x1b together leave one space. Notes keep their newline and lose only the \x07 at
    // the end.
    const struct
    {
        const char* label;
        QString value;
        QString shown;
    } cases[] = {
        {"Service", service, QStringLiteral("EvilBank")},
        {"User name", QStringLiteral("j\nk"), QStringLiteral("j k")},
        {"Website", QStringLiteral("bank.example\r\n\x1b[2J"), QStringLiteral("bank.example [2J")},
        {"Notes", QStringLiteral("first\nsecond\x07"), QStringLiteral("first\nsecond")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The list belongs to the fixture and is shared by the rows, so it is emptied for the
        // count of one to hold each time.
        copies.clear();
        CopyValueModel value(c.value, QString::fromLatin1(c.label), false, copy, scheduler);
        EXPECT_EQ(value.displayText(), c.shown);
        EXPECT_EQ(value.accessibleValue(), c.shown);
        // The model keeps the stored text unchanged; only the display and accessible texts are
        // cleaned.
        EXPECT_EQ(value.value(), c.value);
        value.click();
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0], c.value);
    }
    // The pickers that list accounts found in a setup show them alike.
    EXPECT_EQ(PasswordViewTexts::pairLabel(service, QStringLiteral("j\nk")),
              QString::fromUtf16(u"EvilBank \u2014 j k"));
}

TEST_F(CopyValueModelTest, TheConfirmationLastsUntilOnePointTwoSecondsAfterTheLastClick)
{
    CopyValueModel value(QStringLiteral("alice"), QStringLiteral("User name"), false, copy, scheduler);
    // Counts notifications, to show that a reset which no longer applies does not announce a
    // change.
    int changes = 0;
    value.onChange = [&] { ++changes; };
    value.click();
    EXPECT_TRUE(value.showsCheckmark());
    scheduler.advance(1.0);
    // The clicks fall at 0 and 1.0 seconds, so their resets are due at 1.2 and 2.2. At 2.1 the
    // first reset has passed without effect, and at 2.2 the second one ends the confirmation.
    value.click(); // a second click one second later
    scheduler.advance(1.1);
    EXPECT_TRUE(value.copied()) << "the first click's reset is stale";
    scheduler.advance(0.1);
    EXPECT_FALSE(value.copied());
    EXPECT_EQ(copies.size(), 2u);
    // One change for each of the two clicks and one for the reset that took effect.
    EXPECT_EQ(changes, 3);
}

TEST_F(CopyValueModelTest, APendingConfirmationDiesWithTheValue)
{
    {
        CopyValueModel value(QStringLiteral("alice"), QStringLiteral("User name"), false, copy, scheduler);
        value.click();
    }
    scheduler.advance(2); // must not touch the destroyed model
    // Two seconds is past the 1.2 second reset, so nothing may still be waiting.
    EXPECT_EQ(scheduler.pendingOnceCount(), 0u);
}

TEST(LoginCardModelTest, ShowsOnlyTheRowsThatHaveContent)
{
    // Website and notes are present but empty, while user name, password and code are absent. Both
    // kinds of missing content hide their row.
    LoginCardContent bare{
        QStringLiteral("Login"),   QString(), std::nullopt, std::nullopt, QString(), std::nullopt,
        QStringLiteral("Detected")};
    const LoginCardModel empty(bare, false, true);
    EXPECT_FALSE(empty.showsWebsite());
    EXPECT_FALSE(empty.showsUsername());
    EXPECT_FALSE(empty.showsPassword());
    EXPECT_FALSE(empty.showsNotes());
    EXPECT_FALSE(empty.showsOTPCode());

    LoginCardContent full{QStringLiteral("Mail"),  QStringLiteral("https://mail.example"),
                          QStringLiteral("alice"), QStringLiteral("s3cret"),
                          QStringLiteral("note"),  totp(),
                          QStringLiteral("Saved")};
    LoginCardModel card(full, false, true);
    EXPECT_TRUE(card.showsWebsite());
    EXPECT_TRUE(card.showsUsername());
    EXPECT_TRUE(card.showsPassword());
    EXPECT_TRUE(card.showsNotes());
    EXPECT_FALSE(card.showsOTPCode()) << "not on screen yet";
    // Having a code is not enough: its row appears only once the card is on screen.
    card.setVisible(true);
    EXPECT_TRUE(card.showsOTPCode());

    // The last argument is false for embedded rows, which keeps the code hidden even when the card
    // is visible and has one.
    LoginCardModel embedded(full, false, false);
    embedded.setVisible(true);
    EXPECT_FALSE(embedded.showsOTPCode()) << "embedded rows never run a live code";
}

TEST(LoginCardModelTest, HidingPasswordsMasksUntilRevealedAndAChangeConcealsAgain)
{
    LoginCardContent content{QStringLiteral("Mail"),   std::nullopt, QStringLiteral("alice"),
                             QStringLiteral("s3cret"), QString(),    std::nullopt,
                             QStringLiteral("Saved")};
    // With password hiding off there is nothing to reveal, so the button is left out too.
    LoginCardModel clear(content, false, true);
    EXPECT_FALSE(clear.passwordMasked());
    EXPECT_FALSE(clear.showsRevealButton());

    LoginCardModel card(content, true, true);
    EXPECT_TRUE(card.passwordMasked());
    EXPECT_TRUE(card.showsRevealButton());
    EXPECT_EQ(card.revealButtonText(), QStringLiteral("Reveal"));
    card.toggleReveal();
    EXPECT_FALSE(card.passwordMasked());
    EXPECT_EQ(card.revealButtonText(), QStringLiteral("Hide"));
    // The card is revealed at this point. Turning the preference off and on must forget that, or
    // the password would show again as soon as hiding returns.
    card.setHidePasswords(false);
    card.setHidePasswords(true);
    EXPECT_TRUE(card.passwordMasked()) << "a change of the preference conceals again";
}
