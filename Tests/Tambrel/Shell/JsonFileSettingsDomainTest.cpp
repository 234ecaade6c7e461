/*
 * Exercises a settings store that keeps its values in a JSON file, from ordinary writes to files
 * it cannot read or replace. The tests prepare a temporary folder, open the store there, and then
 * inspect the file, its neighbours and their modes from outside. Several move the opened store
 * into the preferences object, which takes it over and rewrites the file in its own schema. A
 * fixed clock makes the names of kept copies predictable.
 */
#include "Shell/AppPreferences.h"
#include "Shell/JsonFileSettingsDomain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tambrel;

namespace {

// Gives the same instant on each call, so copies kept within one test compete for the same name.
// The half second does not show in it: the stamp is 20251209-190640.
class FixedClock final : public Clock
{
public:
    Date now() const override { return 787000000.5; } // 2025-12-09 19:06:40 UTC
};

// A file that cannot be opened reads as empty, so this result alone does not tell a missing file
// from an empty one.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces earlier content, since opening with WriteOnly truncates. A failed assertion leaves only
// this function, and the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

mode_t modeOf(const QString& path)
{
    struct stat st;
    // The mask drops the file type bits so that the result compares directly with values such as
    // 0600. A failed query gives 0, which matches none of the expected modes.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

TEST(JsonFileSettingsDomainTest, WritesThroughAtomicallyWithPrivateModes)
{
    QTemporaryDir root;
    // Neither of the two folder levels exists yet, so opening the store has to create them.
    const QString folder = root.path() + "/config/com.pelgrove.Tambrel";
    const QString file = folder + "/com.pelgrove.Tambrel.json";
    {
        // The enclosing block destroys this store before the file is opened again, so the values
        // checked later come from disk and not from memory.
        auto opened = JsonFileSettingsDomain::open(file);
        ASSERT_TRUE(opened.ok());
        JsonFileSettingsDomain& d = *opened.value();
        d.setBool("captureEnabled", false);
        d.setString("excludedBundleIDs", "a\nb");
        d.setString("withByteOrderMark", QChar(0xFEFF) + QStringLiteral("kept"));
        d.setValue("shortcutConfiguration", HotKeyConfiguration::shiftCommandV().toJson());
        // Set and then removed, so the key must be missing after reopening and not be stored as
        // null.
        d.setInteger("gone", 1);
        d.removeValue("gone");
        EXPECT_EQ(d.problem(), std::nullopt);
    }
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    // Hidden entries are listed too, so a temporary file left by a write would show up even with a
    // leading dot.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"com.pelgrove.Tambrel.json"});

    auto reopened = JsonFileSettingsDomain::open(file);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(reopened.value()->storedValue("captureEnabled"), Json(false));
    EXPECT_EQ(reopened.value()->stringValue("excludedBundleIDs"), QStringLiteral("a\nb"));
    EXPECT_EQ(reopened.value()->stringValue("withByteOrderMark"), QChar(0xFEFF) + QStringLiteral("kept"))
        << "a leading U+FEFF is part of the value";
    EXPECT_EQ(reopened.value()->storedValue("shortcutConfiguration"),
              HotKeyConfiguration::shiftCommandV().toJson());
    EXPECT_FALSE(reopened.value()->storedValue("gone").has_value());

    // A file made readable by others is replaced by a private one on the next write.
    ::chmod(QFile::encodeName(file).constData(), 0644);
    reopened.value()->setBool("instantPaste", true);
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST(JsonFileSettingsDomainTest, UnreadableFileIsMovedAsideAndDefaultsApply)
{
    // Besides plain text and an object cut short, these are valid JSON whose top level is no
    // object, an empty file, and a complete object followed by a stray byte. All must count as
    // damaged.
    const QByteArray cases[] = {
        "not json", "{\"captureEnabled\": false", "[1, 2]", "\"text\"", "", "{\"a\":1}\xff",
    };
    FixedClock clock;
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        QTemporaryDir root;
        const QString file = root.path() + "/com.pelgrove.Tambrel.json";
        writeFile(file, bytes);
        auto opened = JsonFileSettingsDomain::open(file, clock);
        ASSERT_TRUE(opened.ok());
        const QString aside = file + ".corrupt-20251209-190640";
        EXPECT_EQ(opened.value()->movedAsidePath(), aside);
        EXPECT_EQ(readAll(aside), bytes); // kept as it was
        ASSERT_TRUE(opened.value()->problem().has_value());
        EXPECT_TRUE(opened.value()->problem()->contains("com.pelgrove.Tambrel.json.corrupt-20251209-190640"));

        // The store now belongs to the preferences, so the result must not be used after this. No
        // setter is called, yet a new file with schema 4 stands at the original path afterwards.
        AppPreferences preferences(std::move(opened).value());
        EXPECT_TRUE(preferences.captureEnabled());
        EXPECT_EQ(preferences.shortcut(), HotKeyConfiguration::optionShiftW());
        const auto written = parseJson(readAll(file));
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(written->at("preferencesSchema"), Json(4));
        EXPECT_EQ(readAll(aside), bytes); // still untouched after the new file was written
    }
}

TEST(JsonFileSettingsDomainTest, EarlierCopiesAsideAreNeverReplaced)
{
    QTemporaryDir root;
    const QString file = root.path() + "/com.pelgrove.Tambrel.json";
    const QString aside = file + ".corrupt-20251209-190640";
    FixedClock clock;
    // Each opening moves the damaged file away, which frees the path for the next round. With the
    // clock standing still all three want the same name, so the second and third get "-2" and
    // "-3".
    for (const QByteArray& bytes : {QByteArray("first"), QByteArray("second"), QByteArray("third")}) {
        writeFile(file, bytes);
        ASSERT_TRUE(JsonFileSettingsDomain::open(file, clock).ok());
    }
    EXPECT_EQ(readAll(aside), "first");
    EXPECT_EQ(readAll(aside + "-2"), "second");
    EXPECT_EQ(readAll(aside + "-3"), "third");
}

TEST(JsonFileSettingsDomainTest, NewerSchemaIsCopiedBeforeItIsRewritten)
{
    QTemporaryDir root;
    const QString file = root.path() + "/com.pelgrove.Tambrel.json";
    // Schema 9 is above the 4 that gets written, so the rewrite would lose the original form. The
    // copy must hold these exact bytes, and the limit of 300 must still be taken over.
    const QByteArray newer = R"({"preferencesSchema":9,"historyLimit":300,"futureSetting":{"x":1}})";
    writeFile(file, newer);
    FixedClock clock;
    auto opened = JsonFileSettingsDomain::open(file, clock);
    ASSERT_TRUE(opened.ok());
    AppPreferences preferences(std::move(opened).value());
    EXPECT_EQ(preferences.historyLimit(), 300);
    EXPECT_EQ(readAll(file + ".schema-9-20251209-190640"), newer);
    EXPECT_EQ(modeOf(file + ".schema-9-20251209-190640"), 0600u);
    const auto written = parseJson(readAll(file));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->at("preferencesSchema"), Json(4));
    EXPECT_EQ(written->at("futureSetting"), (Json{{"x", 1}})); // unknown keys are kept
}

TEST(JsonFileSettingsDomainTest, FailedWriteKeepsChangesForTheNextWrite)
{
    QTemporaryDir root;
    const QString file = root.path() + "/com.pelgrove.Tambrel.json";
    auto opened = JsonFileSettingsDomain::open(file);
    ASSERT_TRUE(opened.ok());
    JsonFileSettingsDomain& d = *opened.value();
    // This write succeeds and creates the file, which the removal below needs.
    d.setInteger("historyLimit", 10);

    // A non-empty folder where the file should be makes the rename fail, whoever runs the test.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file + "/blocker"));
    d.setInteger("historyLimit", 20);
    ASSERT_TRUE(d.problem().has_value());
    EXPECT_TRUE(d.problem()->startsWith("Harnix could not save its settings"));
    // The failed write does not undo the change: memory holds 20 although nothing reached the
    // disk.
    EXPECT_EQ(d.integerValue("historyLimit"), 20);
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files | QDir::Hidden), QStringList()); // no temporary left

    ASSERT_TRUE(QDir(file).removeRecursively());
    // Changes a different key, yet the file must then hold 20 as well. A write therefore stores
    // all current values, not just the latest change.
    d.setBool("captureEnabled", false);
    EXPECT_EQ(d.problem(), std::nullopt);
    const auto written = parseJson(readAll(file));
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, (Json{{"historyLimit", 20}, {"captureEnabled", false}}));
}

TEST(JsonFileSettingsDomainTest, OpenFailsWithoutAFolder)
{
    QTemporaryDir root;
    // "plain" is a file, so no folder can be made or found under that path, and opening reports an
    // error instead of moving anything aside.
    writeFile(root.path() + "/plain", "x");
    auto opened = JsonFileSettingsDomain::open(root.path() + "/plain/com.pelgrove.Tambrel.json");
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), SettingsFileError::folderUnavailable);

    // The application still starts, with its settings in memory and a message.
    auto fallback = AppPreferences::openDomain({"harnix"}, root.path() + "/plain");
    ASSERT_TRUE(fallback->problem().has_value());
    AppPreferences preferences(std::move(fallback));
    EXPECT_TRUE(preferences.launchAtLogin());
}

TEST(JsonFileSettingsDomainTest, ASettingsFileThatCannotBeReadIsLeftAsItIsAndSaidNotSwappedForAnother)
{
    // Something that cannot be read (here a folder) stands where the test profile's settings file
    // is: the run keeps default settings in memory and says which file was left, rather than
    // quietly starting over in the standard file beside it.
    QTemporaryDir root;
    const QStringList arguments = {"harnix", "--qa-profile", "--qa-data-dir", "/tmp/qa"};
    // The suffix is computed from the same data folder text as in the arguments, so the obstacle
    // lands exactly where the store will look.
    const QString name =
        "com.pelgrove.Tambrel.qa." + AppPreferences::stableDomainSuffix(u"/tmp/qa") + ".json";
    ASSERT_TRUE(QDir().mkpath(root.path() + "/" + name + "/inside"));
    auto domain = AppPreferences::openDomain(arguments, root.path());
    ASSERT_TRUE(domain->problem().has_value());
    EXPECT_TRUE(
        domain->problem()->startsWith("Harnix's settings could not be read and were reset to the defaults."));
    EXPECT_TRUE(domain->problem()->contains(name));
    {
        AppPreferences preferences(std::move(domain));
        // The change works in memory. The listing below proves that it created no file and that
        // the obstacle was not moved aside.
        preferences.setHistoryLimit(5);
        EXPECT_EQ(preferences.historyLimit(), 5);
    }
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{name});
}

TEST(JsonFileSettingsDomainTest, TheProblemNamesTheKeptCopyAndAFailedWriteAndAnnouncesEachChange)
{
    QTemporaryDir root;
    const QString file = root.path() + "/com.pelgrove.Tambrel.json";
    // The text ends inside a key, so the file is moved aside on opening. That also frees its path
    // for the blocking folder made later.
    writeFile(file, R"({"historyLimit": 0, "broken)");
    auto opened = JsonFileSettingsDomain::open(file);
    ASSERT_TRUE(opened.ok());
    JsonFileSettingsDomain& d = *opened.value();
    int announced = 0;
    // Registered after opening, so the reset message that already stands is not counted.
    d.setProblemObserver([&] { ++announced; });
    // No fixed clock is used here, so the expected text is built from the path the store reports.
    const QString reset = JsonFileSettingsDomain::resetMessage(d.movedAsidePath());
    EXPECT_EQ(d.problem(), reset);
    EXPECT_TRUE(reset.contains("The damaged file was kept as “"));

    ASSERT_TRUE(QDir().mkpath(file + "/blocker")); // the rename over it fails, whoever runs the test
    d.setInteger("historyLimit", 20);
    d.setInteger("historyLimit", 30);
    EXPECT_EQ(announced, 1); // the same failure again is no news
    ASSERT_TRUE(d.problem().has_value());
    // The write failure is added after the reset message and does not replace it, so the user
    // still learns where the kept copy is.
    EXPECT_TRUE(d.problem()->startsWith(reset + " Harnix could not save its settings ("));
    ASSERT_TRUE(QDir(file).removeRecursively());
    d.setInteger("historyLimit", 40);
    // The count goes to 1 at the first failure, stays there for the second, and reaches 2 when a
    // successful write takes the failure text away. The reset message remains.
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(d.problem(), reset);
}
