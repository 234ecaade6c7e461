/*
 * Seeds an in-memory settings store with JSON, builds AppPreferences over it, and compares both
 * what the getters return and what ends up in the store. Loading is itself under test, because
 * construction migrates, validates and writes back, so a test sees the store after those writes.
 * Most tests run a table of cases, with a fresh store per case except where the setters are run in
 * sequence on one object. The last test instead covers how command-line arguments choose the
 * settings file, and works on real temporary folders.
 */
#include "Shell/AppPreferences.h"
#include "Shell/InMemorySettingsDomain.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace tambrel;

namespace {

// Linux identifiers only: the other platform's bundle identifiers mean nothing here.
const QString kDefaultExclusions = QStringLiteral(
    "org.keepassxc.KeePassXC\nKeePassXC\norg.gnome.World.Secrets\nkeepass2\n1password\n1Password\n"
    "com.bitwarden.desktop\nbitwarden\nBitwarden\norg.gnome.seahorse.Application\nSeahorse\n"
    "org.kde.kwalletmanager5\norg.kde.kwalletmanager\nkwalletd5\nkwalletd6\ngcr-prompter\nGcr-prompter");

// Keeps the store reachable after AppPreferences has taken ownership of it. The raw pointer is
// valid only while preferences lives, so a test must hold the whole struct, not just the domain
// pointer.
struct Loaded
{
    std::unique_ptr<AppPreferences> preferences;
    InMemorySettingsDomain* domain; // owned by preferences
};

// The raw pointer has to be taken before the move, since the unique_ptr is null afterwards. When
// this returns, the constructor has already migrated the store, so storedValues() can differ from
// the JSON passed in.
Loaded load(const Json& stored)
{
    auto domain = std::make_unique<InMemorySettingsDomain>(stored);
    InMemorySettingsDomain* raw = domain.get();
    return {std::make_unique<AppPreferences>(std::move(domain)), raw};
}

// Seeds and expected values go through the same serializer as the type itself. The literal
// keyCode, modifiers and displayText object in the first-start test is what pins the stored form
// independently.
Json shortcutJson(const HotKeyConfiguration& shortcut)
{
    return shortcut.toJson();
}

// The modifier masks are chosen for the migration rule that counts modifiers: 0x0800 has one bit
// set, while 0x1800 is 0x1000 + 0x0800 and so has two.
const HotKeyConfiguration kOptionV{9, 0x0800, "⌥V"};
const HotKeyConfiguration kControlOptionK{40, 0x1800, "⌃⌥K"};

} // namespace

// An empty store has no schema number, so it takes the same path as the oldest data. That is why
// values such as historyLimit are written even on a first start.
TEST(AppPreferencesTest, FirstStartLoadsEveryDefault)
{
    Loaded l = load(Json::object());
    const AppPreferences& p = *l.preferences;
    EXPECT_TRUE(p.captureEnabled());
    EXPECT_TRUE(p.showMenuBarIcon());
    // For the limit, and for retention on the next line, 0 means unlimited rather than keeping
    // nothing; setUnlimitedHistory and setForeverRetention switch to this same value.
    EXPECT_EQ(p.historyLimit(), 0);
    EXPECT_EQ(p.retentionDays(), 0);
    EXPECT_FALSE(p.instantPaste());
    EXPECT_TRUE(p.launchAtLogin());
    EXPECT_EQ(p.excludedBundleIDs(), kDefaultExclusions);
    EXPECT_FALSE(p.privacyExclusionsEnabled());
    EXPECT_EQ(p.shortcut(), HotKeyConfiguration::optionShiftW());
    EXPECT_EQ(p.archiveProtectionModeID(), QStringLiteral("localFile"));
    EXPECT_EQ(p.previewLineCount(), 4);
    EXPECT_EQ(p.previewFontSize(), 12.0);
    EXPECT_TRUE(p.inactivityCloseEnabled());
    EXPECT_EQ(p.inactivitySeconds(), 300.0);
    EXPECT_FALSE(p.showApplicationIdentifiers());
    EXPECT_EQ(p.appearance(), AppearancePreference::system);
    EXPECT_EQ(p.selectedSettingsTabID(), QStringLiteral("general"));
    EXPECT_FALSE(p.passwordManagerEnabled());
    EXPECT_FALSE(p.hidePasswords());
    EXPECT_TRUE(p.removeImportedOTPSource());
    EXPECT_EQ(p.sensitiveClipboardClearSeconds(), 30);
    EXPECT_FALSE(p.sensitiveClipboardClearEnabled());

    // Registered defaults are not written; the schema, the login choice, the shortcut and the
    // first-start reset of limit, retention and exclusions are.
    const Json expected = {
        {"historyLimit", 0},
        {"launchAtLogin", true},
        {"preferencesSchema", 4},
        {"privacyExclusionsEnabled", false},
        {"retentionDays", 0},
        {"shortcutConfiguration", {{"keyCode", 13}, {"modifiers", 2560}, {"displayText", "⌥⇧W"}}},
    };
    // Comparing the whole store also catches a key that should not be there. For example,
    // excludedBundleIDs reads as the full default list above but must have no stored entry. The
    // modifiers value 2560 is 0x0800 + 0x0200, two bits.
    EXPECT_EQ(l.domain->storedValues(), expected) << l.domain->storedValues().dump();
}

// The cases pin three steps, each tied to the schema number found. Limit, retention and exclusions
// are reset for schema 1 or none but not for 2; shortcuts are replaced at 2 but not at 3; an
// unconfirmed login choice is turned on at 3 but not at 4. The neighbouring cases on both sides of
// each step guard its boundary.
TEST(AppPreferencesTest, MigratesBySchema)
{
    struct Case
    {
        const char* name;
        Json stored;
        // Takes the store as well as the preferences, because a migrated value that is only held
        // in memory would be lost: the schema is already 4 on the next load and the step would not
        // run again.
        std::function<void(const AppPreferences&, const InMemorySettingsDomain&)> check;
    };
    const Case cases[] = {
        {"schema 1 resets limit, retention and exclusions",
         {{"preferencesSchema", 1},
          {"historyLimit", 200},
          {"retentionDays", 10},
          {"privacyExclusionsEnabled", true}},
         [](const AppPreferences& p, const InMemorySettingsDomain& d) {
             EXPECT_EQ(p.historyLimit(), 0);
             EXPECT_EQ(p.retentionDays(), 0);
             EXPECT_FALSE(p.privacyExclusionsEnabled());
             // The reset must reach the store. If 200 stayed there beside schema 4, the next load
             // would skip the reset and bring the old limit back.
             EXPECT_EQ(d.storedValue("historyLimit"), Json(0));
         }},
        {"no schema resets limit, retention and exclusions",
         {{"historyLimit", 200}, {"retentionDays", 10}, {"privacyExclusionsEnabled", true}},
         [](const AppPreferences& p, const InMemorySettingsDomain&) {
             EXPECT_EQ(p.historyLimit(), 0);
             EXPECT_EQ(p.retentionDays(), 0);
             EXPECT_FALSE(p.privacyExclusionsEnabled());
         }},
        {"schema 2 keeps limit, retention and exclusions",
         {{"preferencesSchema", 2},
          {"historyLimit", 200},
          {"retentionDays", 10},
          {"privacyExclusionsEnabled", true}},
         [](const AppPreferences& p, const InMemorySettingsDomain&) {
             EXPECT_EQ(p.historyLimit(), 200);
             EXPECT_EQ(p.retentionDays(), 10);
             EXPECT_TRUE(p.privacyExclusionsEnabled());
         }},
        {"schema 2 replaces shift-command-V",
         {{"preferencesSchema", 2},
          {"shortcutConfiguration", shortcutJson(HotKeyConfiguration::shiftCommandV())}},
         [](const AppPreferences& p, const InMemorySettingsDomain& d) {
             EXPECT_EQ(p.shortcut(), HotKeyConfiguration::optionShiftW());
             // The replacement is written back as well, for the same reason as the reset limit: a
             // later load at schema 4 no longer replaces shortcuts.
             EXPECT_EQ(d.storedValue("shortcutConfiguration"),
                       shortcutJson(HotKeyConfiguration::optionShiftW()));
         }},
        {"schema 2 replaces a one-modifier shortcut",
         {{"preferencesSchema", 2}, {"shortcutConfiguration", shortcutJson(kOptionV)}},
         [](const AppPreferences& p, const InMemorySettingsDomain&) {
             // kOptionV has a single modifier bit, 0x0800, so it is replaced although it is not
             // the old default combination.
             EXPECT_EQ(p.shortcut(), HotKeyConfiguration::optionShiftW());
         }},
        {"schema 2 keeps another two-modifier shortcut",
         {{"preferencesSchema", 2}, {"shortcutConfiguration", shortcutJson(kControlOptionK)}},
         [](const AppPreferences& p, const InMemorySettingsDomain&) {
             EXPECT_EQ(p.shortcut(), kControlOptionK);
         }},
        {"schema 2 keeps shift-command-V with another display text",
         {{"preferencesSchema", 2},
          {"shortcutConfiguration", {{"keyCode", 9}, {"modifiers", 768}, {"displayText", "V"}}}},
         [](const AppPreferences& p, const InMemorySettingsDomain&) {
             // 768 is 0x0300, two modifier bits, so the one-modifier rule does not apply. Only the
             // text differs from the replaced combination, so this shows that the match covers the
             // display text and not just key and modifiers.
             EXPECT_EQ(p.shortcut(), (HotKeyConfiguration{9, 0x0300, "V"}));
         }},
        {"schema 3 keeps shift-command-V",
         {{"preferencesSchema", 3},
          {"shortcutConfiguration", shortcutJson(HotKeyConfiguration::shiftCommandV())}},
         [](const AppPreferences& p, const InMemorySettingsDomain&) {
             EXPECT_EQ(p.shortcut(), HotKeyConfiguration::shiftCommandV());
         }},
        {"schema 3 keeps a one-modifier shortcut",
         {{"preferencesSchema", 3}, {"shortcutConfiguration", shortcutJson(kOptionV)}},
         [](const AppPreferences& p, const InMemorySettingsDomain&) { EXPECT_EQ(p.shortcut(), kOptionV); }},
        {"schema 3 turns a stored login choice off into on",
         {{"preferencesSchema", 3}, {"launchAtLogin", false}},
         [](const AppPreferences& p, const InMemorySettingsDomain& d) {
             // A stored false alone does not count as the user's decision at schema 3. Only the
             // separate launchAtLoginUserSet flag, used in the next case, protects it from being
             // turned on.
             EXPECT_TRUE(p.launchAtLogin());
             EXPECT_EQ(d.storedValue("launchAtLogin"), Json(true));
         }},
        {"schema 3 keeps off when the user set it",
         {{"preferencesSchema", 3}, {"launchAtLogin", false}, {"launchAtLoginUserSet", true}},
         [](const AppPreferences& p, const InMemorySettingsDomain& d) {
             EXPECT_FALSE(p.launchAtLogin());
             EXPECT_EQ(d.storedValue("launchAtLogin"), Json(false));
         }},
        {"schema 4 keeps off",
         {{"preferencesSchema", 4}, {"launchAtLogin", false}},
         [](const AppPreferences& p, const InMemorySettingsDomain&) { EXPECT_FALSE(p.launchAtLogin()); }},
        {"schema 4 with a login choice that is no Boolean reads as on",
         {{"preferencesSchema", 4}, {"launchAtLogin", "false"}},
         [](const AppPreferences& p, const InMemorySettingsDomain& d) {
             // The text "false" is not parsed here, unlike the text "no" for captureEnabled in the
             // load-rule test. The login choice accepts a real Boolean only, and the store is
             // corrected to true so that both agree.
             EXPECT_TRUE(p.launchAtLogin());
             EXPECT_EQ(d.storedValue("launchAtLogin"), Json(true));
         }},
        {"schema 4 changes nothing",
         {{"preferencesSchema", 4}, {"historyLimit", 200}, {"shortcutConfiguration", shortcutJson(kOptionV)}},
         [](const AppPreferences& p, const InMemorySettingsDomain& d) {
             EXPECT_EQ(p.historyLimit(), 200);
             EXPECT_EQ(p.shortcut(), kOptionV);
             // Schema 4 is the current one, so loading it must not create a copy. The one-modifier
             // shortcut also survives, since the replacement belongs to an older schema.
             EXPECT_TRUE(d.copiesKeptAside().isEmpty());
         }},
        {"a newer schema is kept aside before it is rewritten",
         {{"preferencesSchema", 7}, {"historyLimit", 200}, {"launchAtLogin", false}},
         [](const AppPreferences& p, const InMemorySettingsDomain& d) {
             // The copy is named after the schema found, here 7. It matters because the load then
             // lowers the number to 4, after which the store no longer shows that newer data was
             // there. The values themselves are read without any reset.
             EXPECT_EQ(d.copiesKeptAside(), QStringList{"schema-7"});
             EXPECT_EQ(p.historyLimit(), 200);
             EXPECT_FALSE(p.launchAtLogin());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own store, so a value migrated for one case cannot make a later one
        // pass.
        Loaded l = load(c.stored);
        c.check(*l.preferences, *l.domain);
        EXPECT_EQ(l.domain->storedValue("preferencesSchema"), Json(4)); // every load leaves schema 4
    }
}

// Covers stored values that are out of range, unknown or of the wrong type. The outcome depends on
// the key: some go back to their default, some are converted, and some become zero or empty.
TEST(AppPreferencesTest, LoadRulesValidateAndFallBack)
{
    struct Case
    {
        const char* name;
        Json stored;
        std::function<void(const AppPreferences&)> check;
    };
    // The returned lambda captures expected by value because it is called after this helper has
    // returned; a reference would dangle. The font cases show an inclusive range of 6 to 72. A
    // value outside it becomes the default 12 and is not clamped: 5 gives 12, not 6.
    const auto fontSize = [](double expected) {
        return [expected](const AppPreferences& p) { EXPECT_EQ(p.previewFontSize(), expected); };
    };
    // Same pattern for the clear delay, with an inclusive range of 5 to 600. Both 4 and 601 give
    // the default 30 instead of the nearest bound.
    const auto clearSeconds = [](int64_t expected) {
        return
            [expected](const AppPreferences& p) { EXPECT_EQ(p.sensitiveClipboardClearSeconds(), expected); };
    };
    // Cases with a limit, retention or shortcut state schema 4 on purpose. Without it the
    // migration would run first: the limit "120" would be reset to 0 and the case would say
    // nothing about parsing. The other keys are not touched by a migration step, so they can leave
    // the schema out.
    const Case cases[] = {
        {"font 5", {{"previewFontSize", 5}}, fontSize(12)},
        {"font 73", {{"previewFontSize", 73.0}}, fontSize(12)},
        {"font not a number", {{"previewFontSize", "large"}}, fontSize(12)},
        {"font 6", {{"previewFontSize", 6}}, fontSize(6)},
        {"font 72", {{"previewFontSize", 72.0}}, fontSize(72)},
        {"font 13.5", {{"previewFontSize", 13.5}}, fontSize(13.5)},
        {"clear 4", {{"sensitiveClipboardClearSeconds", 4}}, clearSeconds(30)},
        {"clear 601", {{"sensitiveClipboardClearSeconds", 601}}, clearSeconds(30)},
        {"clear 5", {{"sensitiveClipboardClearSeconds", 5}}, clearSeconds(5)},
        {"clear 600", {{"sensitiveClipboardClearSeconds", 600}}, clearSeconds(600)},
        {"appearance dark",
         {{"appearance", "dark"}},
         [](const AppPreferences& p) { EXPECT_EQ(p.appearance(), AppearancePreference::dark); }},
        {"appearance unknown",
         {{"appearance", "Dark"}},
         [](const AppPreferences& p) { EXPECT_EQ(p.appearance(), AppearancePreference::system); }},
        {"appearance of another type",
         {{"appearance", 2}},
         [](const AppPreferences& p) { EXPECT_EQ(p.appearance(), AppearancePreference::system); }},
        {"settings tab known",
         {{"selectedSettingsTab", "shortcuts"}},
         [](const AppPreferences& p) { EXPECT_EQ(p.selectedSettingsTabID(), QStringLiteral("shortcuts")); }},
        {"settings tab unknown",
         {{"selectedSettingsTab", "advanced"}},
         [](const AppPreferences& p) { EXPECT_EQ(p.selectedSettingsTabID(), QStringLiteral("general")); }},
        {"protection mode keychain",
         {{"archiveProtectionMode", "keychain"}},
         [](const AppPreferences& p) { EXPECT_EQ(p.archiveProtectionModeID(), QStringLiteral("keychain")); }},
        {"protection mode of another type",
         {{"archiveProtectionMode", Json::array()}},
         [](const AppPreferences& p) {
             EXPECT_EQ(p.archiveProtectionModeID(), QStringLiteral("localFile"));
         }},
        {"exclusions of another type",
         {{"excludedBundleIDs", true}},
         [](const AppPreferences& p) { EXPECT_EQ(p.excludedBundleIDs(), QString()); }},
        {"Boolean stored as text",
         {{"captureEnabled", "no"}, {"instantPaste", "YES"}},
         [](const AppPreferences& p) {
             // The two texts are the opposite of the defaults, true for captureEnabled and false
             // for instantPaste. A fallback to the default would therefore fail, which proves that
             // the text is parsed, in either letter case.
             EXPECT_FALSE(p.captureEnabled());
             EXPECT_TRUE(p.instantPaste());
         }},
        {"integer stored as text and as fraction",
         {{"preferencesSchema", 4}, {"historyLimit", "120"}, {"retentionDays", 7.9}},
         [](const AppPreferences& p) {
             EXPECT_EQ(p.historyLimit(), 120);
             // The fraction is cut off, not rounded: 7.9 gives 7.
             EXPECT_EQ(p.retentionDays(), 7);
         }},
        {"number stored as an object",
         {{"inactivitySeconds", Json::object()}, {"previewLineCount", Json::array()}},
         [](const AppPreferences& p) {
             // An object or array where a number belongs reads as zero, not as the defaults of 300
             // seconds and 4 lines. Exclusions of another type behave alike and read as an empty
             // list instead of the default one.
             EXPECT_EQ(p.inactivitySeconds(), 0.0);
             EXPECT_EQ(p.previewLineCount(), 0);
         }},
        {"shortcut without display text",
         {{"preferencesSchema", 4}, {"shortcutConfiguration", {{"keyCode", 40}, {"modifiers", 6144}}}},
         [](const AppPreferences& p) { EXPECT_EQ(p.shortcut(), HotKeyConfiguration::optionShiftW()); }},
        {"shortcut of another type",
         {{"preferencesSchema", 4}, {"shortcutConfiguration", "⌃⌥K"}},
         [](const AppPreferences& p) { EXPECT_EQ(p.shortcut(), HotKeyConfiguration::optionShiftW()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load(c.stored);
        c.check(*l.preferences);
    }
}

// Each setter must announce first, while the getter and the store still have the old value, and
// must have written the new one by the time it returns. All cases share one AppPreferences object,
// so the events add up over the table.
TEST(AppPreferencesTest, SettersAnnounceBeforeTheyHoldAndWriteThrough)
{
    Loaded l = load(Json::object());
    AppPreferences& p = *l.preferences;
    struct Case
    {
        const char* key;
        std::function<void()> assign;
        Json written;
    };
    // Each assigned value differs from the one loaded on first start, so a setter that did nothing
    // would be noticed. Some would not survive a load: the delay 3 is below the minimum of 5, and
    // the font size 99.5 is above 72.
    const Case cases[] = {
        {"captureEnabled", [&] { p.setCaptureEnabled(false); }, false},
        {"showMenuBarIcon", [&] { p.setShowMenuBarIcon(false); }, false},
        {"historyLimit", [&] { p.setHistoryLimit(250); }, 250},
        {"retentionDays", [&] { p.setRetentionDays(14); }, 14},
        {"instantPaste", [&] { p.setInstantPaste(true); }, true},
        {"launchAtLogin", [&] { p.setLaunchAtLogin(false); }, false},
        {"excludedBundleIDs", [&] { p.setExcludedBundleIDs("a\nb"); }, "a\nb"},
        {"privacyExclusionsEnabled", [&] { p.setPrivacyExclusionsEnabled(true); }, true},
        {"shortcutConfiguration", [&] { p.setShortcut(kControlOptionK); }, shortcutJson(kControlOptionK)},
        {"archiveProtectionMode", [&] { p.setArchiveProtectionModeID("keychain"); }, "keychain"},
        {"previewLineCount", [&] { p.setPreviewLineCount(0); }, 0},
        {"previewFontSize", [&] { p.setPreviewFontSize(99.5); }, 99.5}, // setters do not validate
        {"inactivityCloseEnabled", [&] { p.setInactivityCloseEnabled(false); }, false},
        {"inactivitySeconds", [&] { p.setInactivitySeconds(42.5); }, 42.5},
        {"showApplicationIdentifiers", [&] { p.setShowApplicationIdentifiers(true); }, true},
        {"appearance", [&] { p.setAppearance(AppearancePreference::dark); }, "dark"},
        {"selectedSettingsTab", [&] { p.setSelectedSettingsTabID("privacy"); }, "privacy"},
        {"passwordManagerEnabled", [&] { p.setPasswordManagerEnabled(true); }, true},
        {"hidePasswords", [&] { p.setHidePasswords(true); }, true},
        {"removeImportedOTPSource", [&] { p.setRemoveImportedOTPSource(false); }, false},
        {"sensitiveClipboardClearSeconds", [&] { p.setSensitiveClipboardClearSeconds(3); }, 3},
        {"sensitiveClipboardClearEnabled", [&] { p.setSensitiveClipboardClearEnabled(true); }, true},
    };
    QStringList events;
    std::optional<Json> storedAtAnnouncement;
    // Captured by reference, so the single connection below looks up whichever key the loop is
    // testing at that moment.
    const char* currentKey = "";
    // A connection without a receiver object calls the lambda directly during the emit. That makes
    // it possible to read the store at the very moment of the announcement; a queued call would
    // see it after the write.
    QObject::connect(&p, &AppPreferences::objectWillChange, [&] {
        events << "object";
        storedAtAnnouncement = l.domain->storedValue(currentKey);
    });
    // One property signal is enough to show the order; the rest are checked by count below.
    QObject::connect(&p, &AppPreferences::historyLimitWillChange, [&](int64_t value) {
        // Reads the getter inside the handler, so the text records new and held value together:
        // "250 while 0" means that the property had not changed yet.
        events << QStringLiteral("historyLimit %1 while %2").arg(value).arg(p.historyLimit());
    });
    QObject::connect(&p, &AppPreferences::shortcutWillChange, [&](const HotKeyConfiguration& value) {
        events << QStringLiteral("shortcut %1 while %2").arg(value.displayText, p.shortcut().displayText);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        currentKey = c.key;
        // Clears what the previous case recorded, so a signal that fails to arrive cannot be
        // hidden by an old value.
        storedAtAnnouncement.reset();
        // Empty for a key that has not been written, such as captureEnabled, but 0 for
        // historyLimit, which the first start stores. For an empty key a missing announcement
        // would also compare equal; the count after the loop covers that.
        const std::optional<Json> before = l.domain->storedValue(c.key);
        c.assign();
        EXPECT_EQ(storedAtAnnouncement, before); // announced before the write
        EXPECT_EQ(l.domain->storedValue(c.key), c.written);
    }
    // One general announcement for each of the 22 cases. A setter added to the table changes this
    // number too.
    EXPECT_EQ(events.count("object"), 22);
    EXPECT_TRUE(events.contains("historyLimit 250 while 0"));
    EXPECT_TRUE(events.contains("shortcut ⌃⌥K while ⌥⇧W"));
    EXPECT_LT(events.indexOf("object", events.indexOf("historyLimit 250 while 0") - 1),
              events.indexOf("historyLimit 250 while 0"));

    // An assignment of the current value still announces and writes.
    events.clear();
    p.setHistoryLimit(250);
    // Comparing the full list fixes the order, the general signal before the property's own, and
    // shows that neither is sent twice. The held value is already 250 here, so there is no
    // shortcut for equal values.
    EXPECT_EQ(events, (QStringList{"object", "historyLimit 250 while 250"}));
}

// A readable proven shortcut is returned as it is, even with one modifier. With none stored, the
// current shortcut stands in if it has two modifiers, as 0x1800 does; with one, as 0x0800, the
// result is Option-Shift-W. An unreadable entry also ends there.
TEST(AppPreferencesTest, LastProvenShortcut)
{
    struct Case
    {
        const char* name;
        Json stored;
        HotKeyConfiguration expected;
    };
    const Case cases[] = {
        {"nothing proven, two-modifier shortcut",
         {{"preferencesSchema", 4}, {"shortcutConfiguration", shortcutJson(kControlOptionK)}},
         kControlOptionK},
        {"nothing proven, one-modifier shortcut",
         {{"preferencesSchema", 4}, {"shortcutConfiguration", shortcutJson(kOptionV)}},
         HotKeyConfiguration::optionShiftW()},
        {"proven", {{"lastProvenShortcutConfiguration", shortcutJson(kOptionV)}}, kOptionV},
        {"proven but unreadable",
         {{"lastProvenShortcutConfiguration", {{"keyCode", 9}}}},
         HotKeyConfiguration::optionShiftW()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(load(c.stored).preferences->lastProvenShortcut(), c.expected);
    }
    Loaded l = load(Json::object());
    l.preferences->setLastProvenShortcut(HotKeyConfiguration::shiftCommandV());
    EXPECT_EQ(l.domain->storedValue("lastProvenShortcutConfiguration"),
              shortcutJson(HotKeyConfiguration::shiftCommandV()));
    EXPECT_EQ(l.preferences->lastProvenShortcut(), HotKeyConfiguration::shiftCommandV());
}

// A dismissal counts only for the set of requirements it was made for. Noting a different
// signature, or none where there was one, must forget it so that the user can be told again.
TEST(AppPreferencesTest, NotePermissionRequirements)
{
    const std::optional<QString> a = QStringLiteral("accessibility:singleModifierShortcut");
    const std::optional<QString> b = QStringLiteral("accessibility:singleModifierShortcut,instantPaste");
    struct Case
    {
        const char* name;
        std::optional<QString> stored;
        std::optional<QString> noted;
        bool dismissedKept;
    };
    const Case cases[] = {
        {"same signature", a, a, true},
        {"nothing stored, nothing noted", std::nullopt, std::nullopt, true},
        {"new signature", std::nullopt, a, false},
        {"changed signature", a, b, false},
        {"signature gone", a, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dismissal is seeded in every case, also where no signature is stored, so that both
        // keeping and dropping it can be observed.
        Json stored = {{"dismissedPermissionSignature", "accessibility:singleModifierShortcut"}};
        // Leaves the key out entirely when there is no signature, which is a different state from
        // an empty text.
        if (c.stored) {
            stored["permissionRequirementSignature"] = c.stored->toStdString();
        }
        Loaded l = load(stored);
        l.preferences->notePermissionRequirements(c.noted);
        // Noting no signature has to remove the stored one; otherwise the next call would compare
        // with an outdated value.
        EXPECT_EQ(l.domain->stringValue("permissionRequirementSignature"), c.noted);
        EXPECT_EQ(l.domain->storedValue("dismissedPermissionSignature").has_value(), c.dismissedKept);
    }
    // Checks the sequence within one run: the first call stores the signature, the dismissal is
    // then written straight into the store, and the second call must recognise the signature as
    // unchanged and leave the dismissal alone.
    Loaded twice = load(Json::object());
    twice.preferences->notePermissionRequirements(a);
    twice.domain->setString("dismissedPermissionSignature", *a);
    twice.preferences->notePermissionRequirements(a);
    EXPECT_TRUE(twice.domain->storedValue("dismissedPermissionSignature").has_value());
}

TEST(AppPreferencesTest, CaptureExclusions)
{
    Loaded l = load(Json::object());
    AppPreferences& p = *l.preferences;
    // The application's own identifier is excluded even while the exclusion switch is off, which
    // is its state after a first start. The listed identifiers need the switch.
    EXPECT_TRUE(p.shouldExclude(QStringLiteral("com.pelgrove.Tambrel")));
    EXPECT_FALSE(p.shouldExclude(QStringLiteral("org.keepassxc.KeePassXC")));
    // An unknown source application is not excluded.
    EXPECT_FALSE(p.shouldExclude(std::nullopt));
    p.setPrivacyExclusionsEnabled(true);
    EXPECT_TRUE(p.shouldExclude(QStringLiteral("org.keepassxc.KeePassXC")));
    // Matching is case-sensitive, which is why the default list has entries such as bitwarden and
    // Bitwarden side by side.
    EXPECT_FALSE(p.shouldExclude(QStringLiteral("org.keepassxc.keepassxc")));
    EXPECT_FALSE(p.shouldExclude(QStringLiteral("com.apple.Passwords")));
    // Equals the number of default lines, with spellings that differ only in case counted
    // separately. The application's own identifier is not part of the set; it is checked apart
    // from it.
    EXPECT_EQ(p.excludedSet().size(), 17);
    for (const QString& id : p.excludedSet()) {
        EXPECT_FALSE(id.startsWith(QStringLiteral("com.apple."))) << id.toStdString();
    }
    // The password managers and keyring prompts of a Linux desktop, by desktop-file id or window class.
    for (const char* id :
         {"org.keepassxc.KeePassXC", "KeePassXC", "org.gnome.World.Secrets", "org.gnome.seahorse.Application",
          "org.kde.kwalletmanager5", "kwalletd6", "gcr-prompter", "1password", "Bitwarden"}) {
        EXPECT_TRUE(p.shouldExclude(QString::fromLatin1(id))) << id;
    }

    // One input for all parsing rules. Lines end at LF, CR, CRLF, U+2028 and U+0085; spaces, tabs
    // and the no-break space U+00A0 are trimmed from both ends; lines left empty are dropped. So "
    // com.b " followed by U+00A0 and CR gives com.b, and five identifiers remain.
    p.setExcludedBundleIDs(
        QStringLiteral("  com.bitwarden.desktop\t\r\n\ncom.a\u2028 com.b \u00A0\rcom.c\u0085com.d\r\n   \n"));
    EXPECT_EQ(p.excludedSet(), (QSet<QString>{"com.bitwarden.desktop", "com.a", "com.b", "com.c", "com.d"}));
    EXPECT_TRUE(p.shouldExclude(QStringLiteral("com.bitwarden.desktop")));
    EXPECT_FALSE(p.shouldExclude(QStringLiteral("com.apple.Passwords")));
    // Replacing the list cannot remove the application's own identifier, since it does not come
    // from the list.
    EXPECT_TRUE(p.shouldExclude(QStringLiteral("com.pelgrove.Tambrel")));
    p.setPrivacyExclusionsEnabled(false);
    EXPECT_FALSE(p.shouldExclude(QStringLiteral("com.bitwarden.desktop")));

    // A list the user stored stays as it is, the other platform's identifiers included.
    Loaded stored = load(Json{{"excludedBundleIDs", "com.apple.Passwords\ncom.example.Mine"}});
    // The seed has no schema, so loading has reset the switch to off. It must be turned on before
    // the stored list has any effect.
    stored.preferences->setPrivacyExclusionsEnabled(true);
    EXPECT_EQ(stored.preferences->excludedBundleIDs(),
              QStringLiteral("com.apple.Passwords\ncom.example.Mine"));
    EXPECT_TRUE(stored.preferences->shouldExclude(QStringLiteral("com.apple.Passwords")));
}

// In these three settings 0 means no limit. Switching to it saves the current finite value under a
// key of its own, and switching back restores that value or, if there is none, a fallback. One
// table checks that all three follow the same rule.
TEST(AppPreferencesTest, FiniteValueToggles)
{
    struct Case
    {
        const char* name;
        // Filled with member function pointers; std::function passes its first argument as the
        // object to call them on.
        std::function<void(AppPreferences&, bool)> toggle;
        std::function<int64_t(const AppPreferences&)> value;
        std::function<void(AppPreferences&, int64_t)> set;
        const char* rememberKey;
        int64_t fallback;
    };
    const Case cases[] = {
        {"history", &AppPreferences::setUnlimitedHistory, &AppPreferences::historyLimit,
         &AppPreferences::setHistoryLimit, "lastFiniteHistoryLimit", 500},
        {"retention", &AppPreferences::setForeverRetention, &AppPreferences::retentionDays,
         &AppPreferences::setRetentionDays, "lastFiniteRetentionDays", 30},
        {"preview lines", &AppPreferences::setAllPreviewLines, &AppPreferences::previewLineCount,
         &AppPreferences::setPreviewLineCount, "lastFinitePreviewLines", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = load(Json::object());
        AppPreferences& p = *l.preferences;
        c.set(p, 250);
        c.toggle(p, true);
        EXPECT_EQ(c.value(p), 0);
        EXPECT_EQ(l.domain->storedValue(c.rememberKey), Json(250));
        c.toggle(p, false);
        EXPECT_EQ(c.value(p), 250);

        // 250 is still remembered at this point. Turning the limit back on while a finite 80 is
        // set must not overwrite it with the older number.
        c.set(p, 80);
        c.toggle(p, false); // not at 0: nothing changes
        EXPECT_EQ(c.value(p), 80);

        // Needs a new store, because the first one already remembers 250 and would hide the
        // fallback.
        Loaded fresh = load(Json::object());
        // Set explicitly because preview lines start at 4, not 0.
        c.set(*fresh.preferences, 0);
        c.toggle(*fresh.preferences, true); // nothing finite to remember
        // Remembering 0 would break the way back: switching off would restore 0 and the setting
        // would stay unlimited.
        EXPECT_FALSE(fresh.domain->storedValue(c.rememberKey).has_value());
        c.toggle(*fresh.preferences, false);
        EXPECT_EQ(c.value(*fresh.preferences), c.fallback);
    }
}

// The file name for a test profile is derived from its data folder by a hash, so it must stay the
// same between runs and builds. Otherwise a profile would no longer find its own settings.
TEST(AppPreferencesTest, TestProfileSuiteIsNamedByFnv1a)
{
    struct Vector
    {
        QString text;
        QString hex;
    };
    const Vector vectors[] = {
        {"", "cbf29ce484222325"},
        {"a", "af63dc4c8601ec8c"},
        {"foobar", "85944171f73967e8"},
    };
    for (const Vector& v : vectors) {
        EXPECT_EQ(AppPreferences::stableDomainSuffix(v.text), v.hex) << v.text.toStdString();
    }
    // UTF-8 bytes, not UTF-16 units: "é" hashes its two bytes C3 A9.
    uint64_t h = 0xcbf29ce484222325ull;
    // FNV-1a combines the byte by XOR first and multiplies second; the reverse order is FNV-1 and
    // gives other results. The product overflows on purpose and wraps modulo 2^64, which is
    // defined for unsigned types. Hashing the single UTF-16 unit 00E9 would not give this value.
    for (uint8_t byte : {0xC3, 0xA9}) {
        h = (h ^ byte) * 0x100000001b3ull;
    }
    EXPECT_EQ(AppPreferences::stableDomainSuffix(u"é"), QString::number(h, 16));

    struct ArgumentCase
    {
        QStringList arguments;
        QString fileName;
    };
    const QString qaName =
        "com.pelgrove.Tambrel.qa." + AppPreferences::stableDomainSuffix(u"/tmp/qa data") + ".json";
    // The separate file needs both the flag and a folder value, in any order and with other
    // arguments between them. If either is missing, if the folder option comes last with no value,
    // or if the flag is in another letter case, the ordinary file name is used.
    const ArgumentCase argumentCases[] = {
        {{"harnix", "--qa-profile", "--qa-data-dir", "/tmp/qa data"}, qaName},
        {{"harnix", "--qa-data-dir", "/tmp/qa data", "--background", "--qa-profile"}, qaName},
        {{"harnix", "--qa-data-dir", "/tmp/qa data"}, "com.pelgrove.Tambrel.json"},
        {{"harnix", "--qa-profile"}, "com.pelgrove.Tambrel.json"},
        {{"harnix", "--qa-profile", "--qa-data-dir"}, "com.pelgrove.Tambrel.json"},
        {{"harnix", "--QA-profile", "--qa-data-dir", "/tmp/qa data"}, "com.pelgrove.Tambrel.json"},
        {{"harnix"}, "com.pelgrove.Tambrel.json"},
    };
    for (const ArgumentCase& c : argumentCases) {
        // A new folder per case, so a file left by an earlier case cannot satisfy the check.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        {
            // Opening an empty store is enough to produce the file, because the first start writes
            // its values. The inner block destroys the preferences and the domain they own before
            // the folder is listed.
            AppPreferences preferences(AppPreferences::openDomain(c.arguments, folder.path()));
        }
        // The exact list also proves that a test profile does not create the ordinary settings
        // file next to its own.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{c.fileName})
            << c.arguments.join(' ').toStdString();
    }
    // The first occurrence wins when an option is repeated.
    EXPECT_EQ(AppPreferences::argumentValue({"a", "--x", "1", "--x", "2"}, u"--x"), QStringLiteral("1"));
    // An option at the very end has no value and gives nullopt, not an empty text. This is the
    // state behind the case above in which the folder option comes last.
    EXPECT_EQ(AppPreferences::argumentValue({"a", "--x"}, u"--x"), std::nullopt);
}
