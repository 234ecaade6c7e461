#include "EndToEndSupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

// A login copied in steps (the site, the user name, then the password) becomes a suggestion; the user saves
// it from the panel's password list, and the saved login is back after a restart.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

QStringList logins(const QJsonObject& report)
{
    return titles(report.value(QStringLiteral("logins")).toArray());
}

} // namespace

TEST(PasswordEndToEndTest, ACopiedLoginIsSuggestedSavedAndKeptAcrossARestart)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    const QString user = QStringLiteral("alice.endtoend@example.com");
    // The user has switched the password manager on (it starts off).
    writeSetting(data, QStringLiteral("passwordManagerEnabled"), true);
    {
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        // The sign-in page's address, the user name, then the password, one after another.
        for (const QByteArray& part : {QByteArrayLiteral("https://accounts.example.com/signin"),
                                       user.toUtf8(), QByteArrayLiteral("Vq7#pL2!xZ9$mK4wTe8&r")}) {
            const qsizetype before = report(data).value(QStringLiteral("history")).toArray().size();
            auto owner = copyWithXclip(part);
            waitForReport(data, [&](const QJsonObject& report) {
                return report.value(QStringLiteral("history")).toArray().size() > before;
            });
        }
        const QJsonObject suggested = waitForReport(data, [](const QJsonObject& report) {
            return !report.value(QStringLiteral("suggestions")).toArray().isEmpty();
        });
        const QJsonArray suggestions = suggested.value(QStringLiteral("suggestions")).toArray();
        ASSERT_EQ(suggestions.size(), 1) << QJsonDocument(suggested).toJson().constData();
        EXPECT_EQ(suggestions.first().toObject().value(QStringLiteral("username")).toString(), user);
        // The password itself is never in the report, nor in any clip's title.
        EXPECT_FALSE(QJsonDocument(suggested).toJson().contains("Vq7#pL2"));

        // The user opens the panel, switches to the password manager and saves the login.
        ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+w")}));
        const QJsonObject shown = waitForReport(data, [](const QJsonObject& report) {
            const QJsonObject panel = window(report, QStringLiteral("historyPanel"));
            return panel.value(QStringLiteral("active")).toBool() &&
                   !control(panel, QStringLiteral("Password Manager")).isEmpty();
        });
        ASSERT_TRUE(
            click(control(window(shown, QStringLiteral("historyPanel")), QStringLiteral("Password Manager"))))
            << QJsonDocument(shown).toJson().constData();
        const QJsonObject listed = waitForReport(data, [](const QJsonObject& report) {
            return !control(window(report, QStringLiteral("historyPanel")), QStringLiteral("Save Login"))
                        .isEmpty();
        });
        ASSERT_TRUE(
            click(control(window(listed, QStringLiteral("historyPanel")), QStringLiteral("Save Login"))))
            << QJsonDocument(listed).toJson().constData();
        const QJsonObject saved =
            waitForReport(data, [](const QJsonObject& report) { return !logins(report).isEmpty(); });
        ASSERT_EQ(logins(saved).size(), 1) << QJsonDocument(saved).toJson().constData();
        EXPECT_TRUE(logins(saved).first().endsWith(u'/' + user)) << logins(saved).first().toStdString();
        EXPECT_TRUE(saved.value(QStringLiteral("suggestions")).toArray().isEmpty());

        harnix.signal(SIGTERM);
        ASSERT_TRUE(harnix.waitForEnd());
        EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
    }

    HarnixProgram again(data, {QStringLiteral("--background")});
    ASSERT_TRUE(again.waitUntilReady()) << again.errors().constData();
    const QJsonObject restored =
        waitForReport(data, [](const QJsonObject& report) { return !logins(report).isEmpty(); });
    ASSERT_EQ(logins(restored).size(), 1) << QJsonDocument(restored).toJson().constData();
    EXPECT_TRUE(logins(restored).first().endsWith(u'/' + user));
    EXPECT_TRUE(restored.value(QStringLiteral("vaultOpen")).toBool());
    EXPECT_EQ(restored.value(QStringLiteral("passwordMessage")).toString(), QString());
}
