#include "EndToEndSupport.h"

#include "App/AppProfile.h"
#include "Keychain/ArchiveKeyProvider.h"
#include "Keychain/InMemorySecretItemStore.h"
#include "Shell/AppPreferences.h"
#include "Shell/SettingsDomain.h"
#include "Store/EncryptedArchiveStore.h"
#include "TestSupport/SampleClips.h"
#include "TestSupport/SecretServiceTesting.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// The Secret Service mode: switched on in the settings window, it keeps history and vault across a
// restart; with the keyring locked at the next start nothing is moved aside or lost and the user
// is told.
using namespace tambrel;
using namespace tambrel::endtoend;

namespace {

QStringList logins(const QJsonObject& report)
{
    return titles(report.value(QStringLiteral("logins")).toArray());
}

// Every file of the data folder with a digest of its bytes.
std::map<QString, QByteArray> filesOf(const QString& folder)
{
    std::map<QString, QByteArray> result;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            result[QDir(folder).relativeFilePath(path)] =
                QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
        }
    }
    return result;
}

// Makes a folder immutable for as long as it lives: not even root may add, rename or remove an
// entry in it (permission bits would not stop the root user the tests run as).
class ImmutableFolder
{
public:
    explicit ImmutableFolder(QString folder) : m_folder(std::move(folder))
    {
        m_set = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_folder}) == 0;
    }
    ~ImmutableFolder()
    {
        if (m_set) {
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_folder});
        }
    }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;
    [[nodiscard]] bool isSet() const { return m_set; }

private:
    QString m_folder;
    bool m_set = false;
};

// Copies a login in steps and saves its suggestion from the panel's password list.
void saveCopiedLogin(const QString& data, const QString& user)
{
    for (const QByteArray& part : {QByteArrayLiteral("https://vault.example.net/login"), user.toUtf8(),
                                   QByteArrayLiteral("Hs4$kQ9!vB2#nW7@pZ5&")}) {
        const qsizetype before = report(data).value(QStringLiteral("history")).toArray().size();
        auto owner = copyWithXclip(part);
        waitForReport(data, [&](const QJsonObject& report) {
            return report.value(QStringLiteral("history")).toArray().size() > before;
        });
    }
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+w")}));
    ASSERT_TRUE(clickWhenShown(data, QStringLiteral("Password Manager")));
    ASSERT_TRUE(clickWhenShown(data, QStringLiteral("Save Login")));
    const QJsonObject saved =
        waitForReport(data, [](const QJsonObject& report) { return !logins(report).isEmpty(); });
    ASSERT_EQ(logins(saved).size(), 1) << QJsonDocument(saved).toJson().constData();
}

} // namespace

TEST(SecretServiceEndToEndTest, SwitchedOnInSettingsItKeepsHistoryAndVaultAndALockedKeyringLosesNothing)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    const QString user = QStringLiteral("bob.keyring@example.net");
    writeSetting(data, QStringLiteral("passwordManagerEnabled"), true);
    QStringList history;
    {
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        auto owner = copyWithXclip("kept under the keyring's protection");
        waitForReport(data, [](const QJsonObject& report) {
            return !report.value(QStringLiteral("history")).toArray().isEmpty();
        });
        saveCopiedLogin(data, user);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }

        // Settings, from the panel's toolbar; the Privacy pane; the keyring switch; its question.
        ASSERT_TRUE(clickWhenShown(data, QStringLiteral("Settings")));
        ASSERT_TRUE(clickWhenShown(data, QStringLiteral("Privacy")));
        ASSERT_TRUE(
            clickWhenShown(data, QStringLiteral("Protect encryption key with the Secret Service keyring")));
        ASSERT_TRUE(clickWhenShown(data, QStringLiteral("Enable")));
        // Done once the question has gone (until the click on its button arrives the switch shows
        // checked and enabled as well) and the switch is enabled again after the move.
        const QJsonObject switched = waitForReport(data, [](const QJsonObject& report) {
            bool done = false;
            for (const QJsonValue& entry : report.value(QStringLiteral("windows")).toArray()) {
                if (!control(entry.toObject(), QStringLiteral("Enable")).isEmpty()) {
                    return false;
                }
                const QJsonObject box =
                    control(entry.toObject(),
                            QStringLiteral("Protect encryption key with the Secret Service keyring"));
                done = done || (box.value(QStringLiteral("checked")).toBool() &&
                                box.value(QStringLiteral("enabled")).toBool());
            }
            return done;
        });
        history = titles(switched.value(QStringLiteral("history")).toArray());
        EXPECT_EQ(switched.value(QStringLiteral("historyMessage")).toString(), QString());
        // The move is done when the setting names the keyring; the switch alone can look settled
        // before the move has begun.
        const auto storedMode = [&] {
            return AppPreferences::openDomain(HarnixProgram::arguments(data),
                                              HarnixProgram::settingsFolder(data))
                ->storedValue(QStringLiteral("archiveProtectionMode"));
        };
        const QJsonObject moved =
            waitForReport(data, [&](const QJsonObject&) { return storedMode() == Json("keychain"); }, 60s);
        ASSERT_EQ(storedMode(), Json("keychain")) << QJsonDocument(moved).toJson().constData();

        harnix.signal(SIGTERM);
        ASSERT_TRUE(harnix.waitForEnd());
        EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
    }
    const std::unique_ptr<SettingsDomain> settings =
        AppPreferences::openDomain(HarnixProgram::arguments(data), HarnixProgram::settingsFolder(data));
    ASSERT_EQ(settings->storedValue(QStringLiteral("archiveProtectionMode")), Json("keychain"));

    // The next start opens both with the key from the keyring.
    {
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        const QJsonObject opened =
            waitForReport(data, [](const QJsonObject& report) { return !logins(report).isEmpty(); });
        EXPECT_EQ(titles(opened.value(QStringLiteral("history")).toArray()), history);
        ASSERT_EQ(logins(opened).size(), 1) << QJsonDocument(opened).toJson().constData();
        EXPECT_TRUE(logins(opened).first().endsWith(u'/' + user));
        EXPECT_EQ(opened.value(QStringLiteral("historyMessage")).toString(), QString());
        EXPECT_EQ(opened.value(QStringLiteral("passwordMessage")).toString(), QString());
        harnix.signal(SIGTERM);
        ASSERT_TRUE(harnix.waitForEnd());
    }

    // The keyring is locked before the next start (a screen locker, a new session).
    const QString collection = tambrel::testing::defaultCollectionPath();
    ASSERT_FALSE(collection.isEmpty());
    ASSERT_TRUE(tambrel::testing::lockCollection(collection));
    ASSERT_TRUE(tambrel::testing::collectionIsLocked(collection));
    const std::map<QString, QByteArray> before = filesOf(data);
    {
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        const QJsonObject locked = waitForReport(data, [](const QJsonObject& report) {
            return !report.value(QStringLiteral("historyMessage")).toString().isEmpty();
        });
        std::printf("with the keyring locked: \"%s\" / \"%s\"\n",
                    qPrintable(locked.value(QStringLiteral("historyMessage")).toString()),
                    qPrintable(locked.value(QStringLiteral("passwordMessage")).toString()));
        EXPECT_FALSE(locked.value(QStringLiteral("historyMessage")).toString().isEmpty())
            << QJsonDocument(locked).toJson().constData();
        // A copy made meanwhile must not replace the history it cannot read.
        auto owner = copyWithXclip("copied while the keyring was locked");
        const QJsonObject copied = waitForReport(
            data,
            [](const QJsonObject& report) {
                return titles(report.value(QStringLiteral("history")).toArray())
                    .contains(QStringLiteral("copied while the keyring was locked"));
            },
            5s);
        std::printf("history while locked: %s\n",
                    qPrintable(titles(copied.value(QStringLiteral("history")).toArray()).join(u'|')));
        harnix.signal(SIGTERM);
        ASSERT_TRUE(harnix.waitForEnd());
        EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
    }
    // Nothing was moved aside, replaced or written over.
    const std::map<QString, QByteArray> after = filesOf(data);
    for (const auto& [name, digest] : before) {
        if (name.endsWith(QStringLiteral(".lock"))) {
            continue;
        }
        const auto found = after.find(name);
        ASSERT_NE(found, after.end()) << name.toStdString() << " is gone";
        EXPECT_EQ(found->second, digest) << name.toStdString() << " changed";
    }
    for (const auto& [name, digest] : after) {
        EXPECT_FALSE(name.contains(QStringLiteral("corrupt"))) << name.toStdString();
    }
}

TEST(SecretServiceEndToEndTest, AVaultLockedAtStartOpensWhenTheKeyringIsUnlockedWithoutARestart)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString data = scratch.path() + QStringLiteral("/harnix");
    const QString user = QStringLiteral("carol.locked@example.net");
    writeSetting(data, QStringLiteral("passwordManagerEnabled"), true);
    writeSetting(data, QStringLiteral("archiveProtectionMode"), QStringLiteral("keychain"));
    {
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        saveCopiedLogin(data, user);
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        harnix.signal(SIGTERM);
        ASSERT_TRUE(harnix.waitForEnd());
    }
    const QString vaultFile = QStringLiteral("passwords-keychain.tmbrl");
    ASSERT_TRUE(filesOf(data).contains(vaultFile));

    // Locked before the next start, as at a login whose keyring stays locked.
    const QString collection = tambrel::testing::defaultCollectionPath();
    ASSERT_FALSE(collection.isEmpty());
    ASSERT_TRUE(tambrel::testing::lockCollection(collection));
    const QByteArray sealed = filesOf(data).at(vaultFile);

    HarnixProgram harnix(data, {QStringLiteral("--background")});
    ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
    const QJsonObject locked = waitForReport(
        data, [](const QJsonObject& report) { return !report.value(QStringLiteral("vaultOpen")).toBool(true); });
    ASSERT_FALSE(locked.value(QStringLiteral("vaultOpen")).toBool(true)) << QJsonDocument(locked).toJson().constData();
    EXPECT_TRUE(logins(locked).isEmpty());
    // The history's stored clips wait for the keyring too, and the history says so.
    const auto storedClipShown = [](const QJsonObject& report) {
        for (const QString& title : titles(report.value(QStringLiteral("history")).toArray())) {
            if (title.contains(QStringLiteral("vault.example.net"))) {
                return true;
            }
        }
        return false;
    };
    const QJsonObject closedHistory = waitForReport(data, [](const QJsonObject& report) {
        return report.value(QStringLiteral("historyMessage")).toString().contains(QStringLiteral("keyring"));
    });
    EXPECT_TRUE(closedHistory.value(QStringLiteral("historyMessage"))
                    .toString()
                    .contains(QStringLiteral("opens when the keyring is unlocked")))
        << QJsonDocument(closedHistory).toJson().constData();
    EXPECT_FALSE(storedClipShown(closedHistory));

    // The panel says the history is locked and what becomes of new clips, and offers "Unlock…".
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+w")}));
    const auto offersUnlock = [](const QJsonObject& report) {
        return !control(window(report, QStringLiteral("historyPanel")), QStringLiteral("Unlock\u2026"))
                    .isEmpty();
    };
    const QJsonObject lockedPanel = waitForReport(data, offersUnlock);
    EXPECT_TRUE(offersUnlock(lockedPanel)) << QJsonDocument(lockedPanel).toJson().constData();
    EXPECT_TRUE(lockedPanel.value(QStringLiteral("historyMessage"))
                    .toString()
                    .contains(QStringLiteral("kept only in memory")))
        << QJsonDocument(lockedPanel).toJson().constData();
    // Unlock asks the keyring again; it stays locked (it cannot show its prompt here), so nothing
    // opens and the button stays.
    ASSERT_TRUE(clickWhenShown(data, QStringLiteral("Unlock\u2026")));
    pause(1000ms);
    EXPECT_TRUE(offersUnlock(report(data)));
    EXPECT_FALSE(storedClipShown(report(data)));

    // Opening the panel and its password list tries again; the keyring is still locked, so the vault
    // stays closed and untouched.
    ASSERT_TRUE(clickWhenShown(data, QStringLiteral("Password Manager")));
    pause(1500ms);
    EXPECT_FALSE(report(data).value(QStringLiteral("vaultOpen")).toBool(true));
    EXPECT_EQ(filesOf(data).at(vaultFile), sealed);

    // The keyring is unlocked while Harnix runs: the vault opens with the saved login, no restart.
    ASSERT_TRUE(tambrel::testing::unlockCollection(collection));
    const QJsonObject opened = waitForReport(data, [](const QJsonObject& report) {
        return report.value(QStringLiteral("vaultOpen")).toBool() && !logins(report).isEmpty();
    });
    ASSERT_EQ(logins(opened).size(), 1) << QJsonDocument(opened).toJson().constData();
    EXPECT_TRUE(logins(opened).first().endsWith(u'/' + user));
    EXPECT_EQ(opened.value(QStringLiteral("passwordMessage")).toString(), QString());
    // The history opened too: the clips stored before the lock are back and the message is gone.
    const QJsonObject history = waitForReport(data, [&](const QJsonObject& report) {
        return storedClipShown(report) && report.value(QStringLiteral("historyMessage")).toString().isEmpty();
    });
    EXPECT_TRUE(storedClipShown(history)) << QJsonDocument(history).toJson().constData();
    EXPECT_EQ(history.value(QStringLiteral("historyMessage")).toString(), QString());
    // Nothing was written over the vault meanwhile, and nothing was set aside.
    const std::map<QString, QByteArray> after = filesOf(data);
    EXPECT_EQ(after.at(vaultFile), sealed);
    for (const auto& [name, digest] : after) {
        EXPECT_FALSE(name.contains(QStringLiteral("corrupt"))) << name.toStdString();
    }
    harnix.signal(SIGTERM);
    ASSERT_TRUE(harnix.waitForEnd());
    EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
}

TEST(SecretServiceEndToEndTest, EveryWayOfQuittingEndsPromptlyWithTheKeyInTheKeyring)
{
    enum class Quit
    {
        signal,
        controlQ,
        trayMenu,
    };
    enum class Open
    {
        nothing,
        panel,      // the history panel, in front
        settings,   // the settings window, in front
        savedLogin, // a login saved from the panel's password list, which stays in front
    };
    struct Case
    {
        const char* name;
        Open open;
        Quit quit;
    };
    const Case cases[] = {
        {"nothing shown, SIGTERM", Open::nothing, Quit::signal},
        {"panel open, Ctrl+Q", Open::panel, Quit::controlQ},
        {"settings open, Ctrl+Q", Open::settings, Quit::controlQ},
        {"a login saved, Ctrl+Q", Open::savedLogin, Quit::controlQ},
        {"nothing shown, tray menu", Open::nothing, Quit::trayMenu},
        {"panel open, tray menu", Open::panel, Quit::trayMenu},
    };
    // A tray for the tray menu's Quit.
    tambrel::testing::BackgroundProgram tray(QStringLiteral("trayer"),
                                             {QStringLiteral("--edge"), QStringLiteral("bottom"),
                                              QStringLiteral("--align"), QStringLiteral("right"),
                                              QStringLiteral("--widthtype"), QStringLiteral("request"),
                                              QStringLiteral("--height"), QStringLiteral("24")});
    ASSERT_TRUE(tray.running());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString data = scratch.path() + QStringLiteral("/harnix");
        writeSetting(data, QStringLiteral("archiveProtectionMode"), QStringLiteral("keychain"));
        writeSetting(data, QStringLiteral("passwordManagerEnabled"), true);
        const QString copied = QStringLiteral("kept under the keyring's key %1").arg(&c - cases);
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        {
            const QJsonObject captured = copyIntoHistory(data, copied);
            ASSERT_TRUE(titles(captured.value(QStringLiteral("history")).toArray()).contains(copied))
                << QJsonDocument(captured).toJson().constData();
        }
        const auto panelShown = [](const QJsonObject& report) {
            return report.value(QStringLiteral("panel")).toObject().value(QStringLiteral("visible")).toBool();
        };
        switch (c.open) {
        case Open::nothing:
            break;
        case Open::panel:
        case Open::settings:
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("alt+shift+w")}));
            ASSERT_TRUE(panelShown(waitForReport(data, panelShown)));
            if (c.open == Open::settings) {
                ASSERT_TRUE(clickWhenShown(data, QStringLiteral("Settings")));
                ASSERT_TRUE(clickWhenShown(data, QStringLiteral("History")));
            }
            break;
        case Open::savedLogin:
            saveCopiedLogin(data, QStringLiteral("quitter@example.net"));
            break;
        }
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        if (c.quit == Quit::trayMenu) {
            const auto menuUp = [](const QJsonObject& report) {
                for (const QJsonValue& entry : report.value(QStringLiteral("windows")).toArray()) {
                    const QJsonObject shown = entry.toObject();
                    if (shown.value(QStringLiteral("active")).toBool() &&
                        shown.value(QStringLiteral("title")).toString().isEmpty() &&
                        shown.value(QStringLiteral("name")).toString().isEmpty()) {
                        return true;
                    }
                }
                return false;
            };
            // The icon is clicked where the tray has placed it; a click before the tray took it in
            // misses, and is made again.
            QJsonObject withMenu;
            for (int attempt = 0; attempt < 5 && !menuUp(withMenu); ++attempt) {
                const QJsonObject shown = waitForReport(data, [&](const QJsonObject& report) {
                    return !window(report, QStringLiteral("QSystemTrayIconSys")).isEmpty();
                });
                const QJsonObject trayIcon = window(shown, QStringLiteral("QSystemTrayIconSys"));
                ASSERT_FALSE(trayIcon.isEmpty()) << QJsonDocument(shown).toJson().constData();
                const int x = trayIcon.value(QStringLiteral("x")).toInt() +
                              trayIcon.value(QStringLiteral("width")).toInt() / 2;
                const int y = trayIcon.value(QStringLiteral("y")).toInt() +
                              trayIcon.value(QStringLiteral("height")).toInt() / 2;
                ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                                     QStringLiteral("click"), QStringLiteral("3")}));
                withMenu = waitForReport(data, menuUp, 5s);
            }
            ASSERT_TRUE(menuUp(withMenu)) << QJsonDocument(withMenu).toJson().constData();
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Up")}));
        }
        QElapsedTimer clock;
        clock.start();
        switch (c.quit) {
        case Quit::signal:
            harnix.signal(SIGTERM);
            break;
        case Quit::controlQ:
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")}));
            break;
        case Quit::trayMenu:
            ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
            break;
        }
        ASSERT_TRUE(harnix.waitForEnd(20s)) << "one quit is enough";
        const qint64 took = clock.elapsed();
        std::printf("%s: the quit took %lld ms\n", c.name, static_cast<long long>(took));
        EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
        // Well under 0.5 s on an idle machine, the key read of the last writes included; the bound
        // leaves room for a sanitized build on a busy one, and is far below a wait for the keyring's
        // own time-out (10 s a read).
        EXPECT_LT(took, 2500);

        HarnixProgram again(data, {QStringLiteral("--background")});
        ASSERT_TRUE(again.waitUntilReady()) << again.errors().constData();
        const QJsonObject reopened = waitForReport(data, [&](const QJsonObject& report) {
            return titles(report.value(QStringLiteral("history")).toArray()).contains(copied);
        });
        EXPECT_TRUE(titles(reopened.value(QStringLiteral("history")).toArray()).contains(copied));
        again.signal(SIGTERM);
        ASSERT_TRUE(again.waitForEnd());
    }
}

TEST(SecretServiceEndToEndTest, ADamagedSettingsFileLeavesHistoryAndVaultInTheKeyringAndSaysSo)
{
    // Keyring protection with a few clips; then the settings file is damaged, so the settings read
    // as the defaults (the key file). The next start must open the history and the vault where
    // they are, in the keyring, with every clip, and say what happened: also when the settings
    // folder cannot be written, so that the damaged file cannot even be moved aside.
    const struct
    {
        const char* name;
        bool folderUnwritable;
        QString said; // about the settings file
    } cases[] = {
        {"the damaged file is moved aside", false, QStringLiteral("The damaged file was kept as “")},
        {"the settings folder cannot be written", true, QStringLiteral("was left as it is")},
    };
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString data = scratch.path() + QStringLiteral("/harnix-") + QString::number(++run);
        writeSetting(data, QStringLiteral("archiveProtectionMode"), QStringLiteral("keychain"));
        const QStringList copied = {QStringLiteral("first keyring clip"),
                                    QStringLiteral("second keyring clip"),
                                    QStringLiteral("third keyring clip")};
        {
            HarnixProgram harnix(data, {QStringLiteral("--background")});
            ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
            // Each copy's program is left to end by itself when the next one takes the clipboard:
            // ending it first leaves the clipboard without an owner for a moment, a change of its
            // own that can come after the next copy's read began and abandon it (xclip exits when
            // the reader it answers has gone, and that copy never arrives).
            std::vector<std::unique_ptr<tambrel::testing::BackgroundProgram>> owners;
            for (qsizetype i = 0; i < copied.size(); ++i) {
                owners.push_back(copyWithXclip(copied.at(i).toUtf8()));
                ASSERT_EQ(waitForHistory(data, i + 1).size(), i + 1) << harnix.errors().constData();
            }
            // The vault opens from the keyring beside the start; only an open vault is written at
            // quit, and the file is what the next start must find in the keyring.
            const QJsonObject vault = waitForReport(data, [](const QJsonObject& report) {
                return report.value(QStringLiteral("vaultOpen")).toBool();
            });
            ASSERT_TRUE(vault.value(QStringLiteral("vaultOpen")).toBool())
                << QJsonDocument(vault).toJson().constData();
            harnix.signal(SIGTERM);
            ASSERT_TRUE(harnix.waitForEnd());
            ASSERT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
            // What the quit said about the vault's write names why the file is missing.
            ASSERT_TRUE(QFile::exists(data + QStringLiteral("/passwords-keychain.tmbrl")))
                << harnix.errors().constData();
        }

        const QString settingsFile = HarnixProgram::settingsFile(data);
        {
            QFile damaged(settingsFile);
            ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
            damaged.write(R"({"historyLimit": 0, "broken)");
        }
        std::optional<ImmutableFolder> locked;
        if (c.folderUnwritable) {
            locked.emplace(QFileInfo(settingsFile).absolutePath());
            ASSERT_TRUE(locked->isSet()) << "chattr +i is needed to keep root from writing a folder";
        }

        HarnixProgram harnix(data, {QStringLiteral("--background")});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        const QJsonObject opened = waitForReport(data, [&](const QJsonObject& report) {
            return report.value(QStringLiteral("historyCount")).toInt() == copied.size() &&
                   report.value(QStringLiteral("vaultOpen")).toBool();
        });
        QStringList shown = titles(opened.value(QStringLiteral("history")).toArray());
        shown.sort();
        QStringList expected = copied;
        expected.sort();
        EXPECT_EQ(shown.join(u'|').toStdString(), expected.join(u'|').toStdString())
            << QJsonDocument(opened).toJson().constData();
        // Nothing was taken out of the keyring.
        for (const char* name : {"Local Protection/archive.key", "history-local.tmbrl",
                                 "history-local-delta.sqlite3", "passwords-local.tmbrl"}) {
            EXPECT_FALSE(QFile::exists(data + u'/' + QLatin1String(name))) << name;
        }
        // Said on the status line and, with no window open, beside the tray item.
        for (const char* where : {"historyMessage", "trayNotice"}) {
            const QString message = opened.value(QLatin1String(where)).toString();
            EXPECT_TRUE(message.startsWith(
                QStringLiteral("Harnix's settings could not be read and were reset to the defaults.")))
                << where << ": " << message.toStdString();
            EXPECT_TRUE(message.contains(c.said)) << where << ": " << message.toStdString();
            EXPECT_TRUE(message.contains(QStringLiteral("protected by the Secret Service keyring")))
                << where << ": " << message.toStdString();
        }
        harnix.signal(SIGTERM);
        ASSERT_TRUE(harnix.waitForEnd());
        EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
        if (c.folderUnwritable) {
            QFile left(settingsFile);
            ASSERT_TRUE(left.open(QIODevice::ReadOnly));
            EXPECT_EQ(left.readAll(), QByteArray(R"({"historyLimit": 0, "broken)"))
                << "the damaged file was kept";
        }
    }
}

namespace {

// The tests' own Secret Service as a program of its own (see FakeSecretServiceMain.cpp), holding the
// archive key of the test run in the item QtKeychain would have written.
class FakeSecretServiceProgram
{
public:
    FakeSecretServiceProgram(const QString& data, const QString& behaviour, const QByteArray& key)
    {
        const AppProfile profile = AppProfile::fromArguments(HarnixProgram::arguments(data));
        m_process.start(QStringLiteral(FAKE_SECRET_SERVICE_PROGRAM),
                        {behaviour, QString::fromLatin1(key.toBase64().toBase64()),
                         QStringLiteral("server=") + profile.archiveKeyService(),
                         QStringLiteral("user=primary"), QStringLiteral("type=base64")});
    }
    ~FakeSecretServiceProgram() { end(); }
    void end()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    FakeSecretServiceProgram(const FakeSecretServiceProgram&) = delete;
    FakeSecretServiceProgram& operator=(const FakeSecretServiceProgram&) = delete;

    // Whether it owns the service's name and answers.
    bool waitUntilReady()
    {
        while (!output().contains("ready\n")) {
            if (!m_process.waitForReadyRead(10000)) {
                return false;
            }
        }
        return true;
    }
    // From now on it answers nothing.
    void fallSilent() { ::kill(static_cast<pid_t>(m_process.processId()), SIGUSR1); }
    // The calls it was sent so far, one "call MEMBER" line each.
    const QByteArray& output()
    {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// A history of keyring protection, sealed under `key`, written before a launch.
bool writeKeyringHistory(const QString& data, const QByteArray& key, const std::vector<ClipItem>& clips)
{
    auto secrets = std::make_shared<InMemorySecretItemStore>();
    const KeychainKeyStore item = KeychainKeyStore::archiveKey();
    if (secrets->write(item.service, item.account, key)) {
        return false;
    }
    ArchiveKeyProvider keys(secrets);
    const EncryptedArchiveStore files(data, keys);
    writeSetting(data, QStringLiteral("archiveProtectionMode"), QStringLiteral("keychain"));
    return files.save(clips, ArchiveProtectionMode::keychain).ok();
}

// Ends Harnix with SIGTERM; how long it took, or -1 when it did not end.
qint64 quitTime(HarnixProgram& harnix)
{
    QElapsedTimer clock;
    clock.start();
    harnix.signal(SIGTERM);
    if (!harnix.waitForEnd(20s)) {
        return -1;
    }
    return clock.elapsed();
}

} // namespace

// Run on a private bus whose Secret Service is the tests' fake program, without gnome-keyring (see
// CMakeLists.txt). A service that never answers, or answers the key's read with a reply of the
// wrong type, from the start or once Harnix has opened the history with it: Harnix keeps running,
// says that the keyring failed, sets no file aside, makes no key, and quits at once.
TEST(SecretServiceEndToEndTest, ASilentOrMisfitSecretServiceSetsNothingAsideAndHoldsNoQuitUp)
{
    struct Case
    {
        const char* name;
        const char* behaviour;
        bool silentOnceOpen; // answers until the history is open, then nothing
    };
    const Case cases[] = {
        {"never answers", "never-answers", false},
        {"GetSecrets typed ao", "secrets-typed-paths", false},
        {"stops answering once the history is open", "honest", true},
    };
    const QByteArray key =
        QByteArray::fromHex("8899aabbccddeeff00112233445566770123456789abcdeffedcba9876543210");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir scratch;
        ASSERT_TRUE(scratch.isValid());
        const QString data = scratch.path() + QStringLiteral("/harnix");
        const QString stored = QStringLiteral("sealed under the keyring's key");
        ASSERT_TRUE(writeKeyringHistory(data, key, {tambrel::testing::textClip(stored)}));
        const auto before = filesOf(data);

        FakeSecretServiceProgram service(data, QString::fromLatin1(c.behaviour), key);
        ASSERT_TRUE(service.waitUntilReady()) << "the fake Secret Service did not start";
        HarnixProgram harnix(data, {QStringLiteral("--background")});
        ASSERT_TRUE(harnix.waitUntilReady()) << harnix.errors().constData();
        QJsonObject shown = report(data);
        if (c.silentOnceOpen) {
            ASSERT_TRUE(titles(shown.value(QStringLiteral("history")).toArray()).contains(stored))
                << QJsonDocument(shown).toJson().constData();
            service.fallSilent();
            // A copy now waits for the key of its write.
            auto copied = copyWithXclip("copied while the keyring is silent");
            shown = waitForReport(data, [](const QJsonObject& r) {
                return r.value(QStringLiteral("historyCount")).toInt() == 2;
            });
            // Said on the line within the keyring read's own time (10 s), as what it is.
            QElapsedTimer waited;
            waited.start();
            shown = waitForReport(data, [](const QJsonObject& r) {
                return r.value(QStringLiteral("historyMessage"))
                    .toString()
                    .contains(QStringLiteral("waiting for the keyring to be unlocked"));
            });
            EXPECT_TRUE(shown.value(QStringLiteral("historyMessage"))
                            .toString()
                            .contains(QStringLiteral("waiting for the keyring to be unlocked")))
                << QJsonDocument(shown).toJson().constData();
            std::printf("%s: said after %lld ms\n", c.name, static_cast<long long>(waited.elapsed()));
        } else {
            EXPECT_EQ(shown.value(QStringLiteral("historyCount")).toInt(), 0);
            const QString message = shown.value(QStringLiteral("historyMessage")).toString();
            EXPECT_FALSE(message.isEmpty()) << "the failure was not said";
            EXPECT_FALSE(message.contains(QStringLiteral("damaged"), Qt::CaseInsensitive))
                << message.toStdString();
            std::printf("%s: %s\n", c.name, qPrintable(message));
        }

        const qint64 took = quitTime(harnix);
        ASSERT_GE(took, 0) << "Harnix did not end";
        std::printf("%s: the quit took %lld ms\n", c.name, static_cast<long long>(took));
        EXPECT_EQ(harnix.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(harnix.exitCode(), 0) << harnix.errors().constData();
        // Under half a second on an idle machine; the bound leaves room for a sanitized build on a
        // busy one, and is far below a wait for the keyring's own time-out.
        EXPECT_LT(took, 2500);

        // Nothing was set aside or rewritten: the sealed files are as they were.
        auto after = filesOf(data);
        for (const auto& [name, digest] : before) {
            if (!name.startsWith(QStringLiteral("settings/"))) {
                EXPECT_EQ(after[name], digest) << name.toStdString();
            }
        }
        for (const auto& [name, digest] : after) {
            EXPECT_FALSE(name.contains(QStringLiteral("corrupt")) || name.endsWith(QStringLiteral(".key")))
                << name.toStdString();
        }
        EXPECT_FALSE(service.output().contains("call CreateItem")) << "a key was written into the service";
        if (c.silentOnceOpen) {
            // The clip copied while the keyring was silent was kept under the key in use: with the
            // keyring answering again, the next start has it.
            service.end();
            FakeSecretServiceProgram honest(data, QStringLiteral("honest"), key);
            ASSERT_TRUE(honest.waitUntilReady());
            HarnixProgram again(data, {QStringLiteral("--background")});
            ASSERT_TRUE(again.waitUntilReady()) << again.errors().constData();
            const QJsonObject back = waitForReport(data, [](const QJsonObject& r) {
                return r.value(QStringLiteral("historyCount")).toInt() == 2;
            });
            EXPECT_TRUE(titles(back.value(QStringLiteral("history")).toArray())
                            .contains(QStringLiteral("copied while the keyring is silent")))
                << QJsonDocument(back).toJson().constData();
            EXPECT_GE(quitTime(again), 0);
        }
    }
}
