/*
 * Checks when a running bundle hands over to its helper program and with which arguments, without
 * starting a real process. An in-memory environment answers each question the decision asks and
 * records the launch. Each row of the large table gets a fresh environment in which a relocation
 * would start, and then changes the answers it is about. The other tests call the number parsing
 * and argument building directly, and try the Linux environment on path strings, property list
 * text and a temporary folder.
 */
#include "Shell/BrandTransition.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

using namespace tambrel;

namespace {

// A null pointer leaves its field unset, which is not the same as an empty string. The
// distribution defaults to "direct", so a scene has to override it to describe a store copy.
BundleInfo info(const char* identifier, const char* name, const char* version,
                const char* distribution = "direct")
{
    BundleInfo i;
    if (identifier)
        i.identifier = QString::fromUtf8(identifier);
    if (name)
        i.name = QString::fromUtf8(name);
    if (version)
        i.version = QString::fromUtf8(version);
    if (distribution)
        i.distribution = QString::fromUtf8(distribution);
    return i;
}

// Answers from tables; records the launch.
class FakeEnvironment final : public BrandTransitionEnvironment
{
public:
    // The first element is the program's own path. Rows append after it, and it never appears
    // among the expected helper arguments.
    QStringList args{"/Applications/Tambrel.app/Contents/MacOS/Harnix"};
    std::optional<QString> bundle = QStringLiteral("/Applications/Tambrel.app");
    // The folder is called Tambrel.app while the information inside says Harnix. That mismatch is
    // what calls for a relocation: the row that sets the name back to "Tambrel" expects no start.
    std::map<QString, BundleInfo> bundles{
        {"/Applications/Tambrel.app", info("com.pelgrove.Tambrel", "Harnix", "120")}};
    // Left empty, these sets give the answers that let a transition go ahead: folders are
    // writable, nothing is a link, and nothing else exists or runs. Inserting one path turns one
    // answer around.
    std::set<QString> readOnlyFolders, symbolicLinks, unanswerableLinks, existing, running;
    // Here and in the next set a path must be listed to get a yes, so clearing the set is how a
    // row takes the signature or the helper away.
    std::set<QString> signedBundles{"/Applications/Tambrel.app"};
    std::set<QString> executables{"/Applications/Tambrel.app/Contents/Helpers/HarnixTransition",
                                  "/Applications/Harnix.app/Contents/Helpers/HarnixTransition"};
    bool launchSucceeds = true;
    // Stays unset until launch is called, so a decision not to start can be told from a launch
    // that was tried and failed.
    std::optional<std::pair<QString, QStringList>> launched;

    QStringList arguments() const override { return args; }
    // A fixed number, so the first helper argument is "4242" in every row that launches.
    int64_t processId() const override { return 4242; }
    std::optional<QString> runningBundlePath() const override { return bundle; }
    std::optional<BundleInfo> bundleInfo(const QString& path) const override
    {
        // A path outside the table gives no information at all, unlike a listed bundle whose
        // fields are unset.
        const auto it = bundles.find(path);
        return it == bundles.end() ? std::nullopt : std::optional<BundleInfo>(it->second);
    }
    bool isWritableFolder(const QString& path) const override { return !readOnlyFolders.count(path); }
    std::optional<bool> isSymbolicLink(const QString& path) const override
    {
        // This is asked first, so a path in both sets counts as unknown. The caller has to treat
        // unknown like a link and stay put, as the "link query fails" row expects.
        if (unanswerableLinks.count(path))
            return std::nullopt;
        return symbolicLinks.count(path) > 0;
    }
    // A bundle in the table exists without being added to the other set, which is needed only for
    // paths that have no bundle information.
    bool exists(const QString& path) const override { return existing.count(path) || bundles.count(path); }
    bool isExecutableFile(const QString& path) const override { return executables.count(path) > 0; }
    bool isRunningApplication(const QString& path) const override { return running.count(path) > 0; }
    bool hasValidSignature(const QString& path) const override { return signedBundles.count(path) > 0; }
    bool launch(const QString& program, const QStringList& arguments) override
    {
        // Recorded before the result is returned, so the "launch fails" row can still compare the
        // program and its arguments.
        launched = {program, arguments};
        return launchSucceeds;
    }
};

// A current bundle "Harnix.app" with a retirable "Dorvane.app" beside it.
void makeRetirementScene(FakeEnvironment& env)
{
    // The fields are assigned, not added to, so the default Tambrel.app entries vanish. Rows must
    // call this function first: anything they changed in these fields earlier would be lost.
    env.args = {"/Applications/Harnix.app/Contents/MacOS/Harnix"};
    env.bundle = QStringLiteral("/Applications/Harnix.app");
    // Both bundles share one identifier and the default distribution, and build 95 is below 120.
    // The refusing rows below each break one such condition.
    env.bundles = {{"/Applications/Harnix.app", info("com.pelgrove.Tambrel", "Harnix", "120")},
                   {"/Applications/Dorvane.app", info("com.pelgrove.Tambrel", "Dorvane", "95")}};
    // Only the sibling is signed, yet the "retirement" row expects a start: retiring does not
    // depend on the signature of the current bundle, whereas relocating does.
    env.signedBundles = {"/Applications/Dorvane.app"};
}

} // namespace

TEST(BrandTransitionTest, DecidesAndBuildsTheHelperCommandLine)
{
    const QString relocationHelper = "/Applications/Tambrel.app/Contents/Helpers/HarnixTransition";
    const QString retirementHelper = "/Applications/Harnix.app/Contents/Helpers/HarnixTransition";
    struct Case
    {
        const char* name;
        std::function<void(FakeEnvironment&)> arrange;
        bool started;
        // Empty means that launch must not be called at all. A program together with started ==
        // false means that it was called and reported failure.
        QString program;
        QStringList arguments;
    };
    const Case cases[] = {
        {"relocation", [](FakeEnvironment&) {}, true, relocationHelper, {"4242"}},
        {"relocation passes the arguments through",
         [](FakeEnvironment& e) {
             // The list becomes path, "--background", "--qa-profile". The helper gets the process
             // id in place of the path, then the other two in the same order.
             e.args << "--background"
                    << "--qa-profile";
         },
         true,
         relocationHelper,
         {"4242", "--background", "--qa-profile"}},
        {"skip argument anywhere",
         [](FakeEnvironment& e) {
             // The skip argument comes last here, so looking at the first argument alone would not
             // find it.
             e.args << "--background"
                    << "--skip-brand-transition";
         },
         false,
         {},
         {}},
        {"destination already exists",
         [](FakeEnvironment& e) { e.existing.insert("/Applications/Harnix.app"); },
         false,
         {},
         {}},
        {"earlier release still named Tambrel",
         [](FakeEnvironment& e) { e.bundles["/Applications/Tambrel.app"].name = "Tambrel"; },
         false,
         {},
         {}},
        {"no bundle at all", [](FakeEnvironment& e) { e.bundle.reset(); }, false, {}, {}},
        {"bundle without information", [](FakeEnvironment& e) { e.bundles.clear(); }, false, {}, {}},
        {"folder not writable",
         [](FakeEnvironment& e) { e.readOnlyFolders.insert("/Applications"); },
         false,
         {},
         {}},
        {"bundle is a symbolic link",
         [](FakeEnvironment& e) { e.symbolicLinks.insert("/Applications/Tambrel.app"); },
         false,
         {},
         {}},
        {"link query fails",
         [](FakeEnvironment& e) { e.unanswerableLinks.insert("/Applications/Tambrel.app"); },
         false,
         {},
         {}},
        {"helper missing", [](FakeEnvironment& e) { e.executables.clear(); }, false, {}, {}},
        // The helper would refuse to move it and exit without reopening the application.
        {"bundle to move not signed", [](FakeEnvironment& e) { e.signedBundles.clear(); }, false, {}, {}},
        {"launch fails",
         [](FakeEnvironment& e) { e.launchSucceeds = false; },
         false,
         relocationHelper,
         {"4242"}},
        {"retirement", makeRetirementScene, true, retirementHelper, {"4242", "--retire-legacy"}},
        {"retirement with arguments",
         [](FakeEnvironment& e) {
             makeRetirementScene(e);
             // Passed-through arguments follow "--retire-legacy", so the helper finds its own flag
             // directly after the process id.
             e.args << "--background";
         },
         true,
         retirementHelper,
         {"4242", "--retire-legacy", "--background"}},
        {"sibling not signed",
         [](FakeEnvironment& e) {
             makeRetirementScene(e);
             e.signedBundles.clear();
         },
         false,
         {},
         {}},
        {"sibling running",
         [](FakeEnvironment& e) {
             makeRetirementScene(e);
             e.running.insert("/Applications/Dorvane.app");
         },
         false,
         {},
         {}},
        {"sibling is a symbolic link",
         [](FakeEnvironment& e) {
             makeRetirementScene(e);
             // The link is the sibling, not the running bundle, so the check must also be made for
             // the copy to be retired.
             e.symbolicLinks.insert("/Applications/Dorvane.app");
         },
         false,
         {},
         {}},
        {"sibling build 1.2.3",
         [](FakeEnvironment& e) {
             makeRetirementScene(e);
             // "1.2.3" is no complete integer and so gives no build number. Without one there is
             // nothing to compare with 120, and the sibling stays.
             e.bundles["/Applications/Dorvane.app"].version = "1.2.3";
         },
         false,
         {},
         {}},
        {"sibling build equal",
         [](FakeEnvironment& e) {
             makeRetirementScene(e);
             // 120 against 120: the sibling must be strictly older, so an equal build is kept.
             e.bundles["/Applications/Dorvane.app"].version = "120";
         },
         false,
         {},
         {}},
        {"current build not numeric",
         [](FakeEnvironment& e) {
             makeRetirementScene(e);
             // The current build must read completely too. Taking the leading 120 from "120b"
             // would make 95 look older and start a retirement.
             e.bundles["/Applications/Harnix.app"].version = "120b";
         },
         false,
         {},
         {}},
        {"sibling from the app store",
         [](FakeEnvironment& e) {
             makeRetirementScene(e);
             e.bundles["/Applications/Dorvane.app"].distribution = "appStore";
         },
         false,
         {},
         {}},
        {"sibling of another maker",
         [](FakeEnvironment& e) {
             makeRetirementScene(e);
             e.bundles["/Applications/Dorvane.app"].identifier = "com.example.Dorvane";
         },
         false,
         {},
         {}},
        {"current bundle of another identifier",
         [](FakeEnvironment& e) {
             makeRetirementScene(e);
             // The sibling keeps its identifier here and the current bundle changes, so checking
             // the sibling alone would not be enough.
             e.bundles["/Applications/Harnix.app"].identifier = "com.example.Harnix";
         },
         false,
         {},
         {}},
        {"a later legacy name qualifies when an earlier one does not",
         [](FakeEnvironment& e) {
             makeRetirementScene(e);
             // Both candidates are signed and differ in build: 200 is not below 120, so Wistral is
             // passed over, while -3 is, so Tambrel qualifies. Dorvane is erased below because its
             // build 95 would qualify by itself and hide a search that stops at the first failure.
             e.bundles["/Applications/Wistral.app"] = info("com.pelgrove.Tambrel", "Wistral", "200");
             e.bundles["/Applications/Tambrel.app"] = info("com.pelgrove.Tambrel", "Tambrel", "-3");
             e.signedBundles = {"/Applications/Wistral.app", "/Applications/Tambrel.app"};
             e.bundles.erase("/Applications/Dorvane.app");
         },
         true,
         retirementHelper,
         {"4242", "--retire-legacy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnvironment env;
        c.arrange(env);
        EXPECT_EQ(BrandTransition::startIfNeeded(env), c.started);
        if (c.program.isEmpty()) {
            EXPECT_FALSE(env.launched.has_value());
        } else {
            // The launch is dereferenced below, so an unset one has to end the test here.
            ASSERT_TRUE(env.launched.has_value());
            EXPECT_EQ(env.launched->first, c.program);
            EXPECT_EQ(env.launched->second, c.arguments);
        }
    }
}

// The whole text must be one signed decimal number that fits 64 bits. Anything else gives no
// value, neither zero nor the part that could be read.
TEST(BrandTransitionTest, BuildNumbersReadCompletely)
{
    struct Case
    {
        std::optional<QString> text;
        std::optional<int64_t> value;
    };
    // Both ends of the 64-bit range are accepted, and one past the upper end gives no value
    // instead of wrapping round. Leading zeros and a sign are fine, but spaces and a lone sign are
    // not. U+0663 is a digit in Unicode, yet only ASCII digits count.
    const Case cases[] = {
        {"120", 120},
        {"007", 7},
        {"+5", 5},
        {"-2", -2},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"1.2.3", std::nullopt},
        {"", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"+", std::nullopt},
        {"\u0663", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BrandTransition::buildNumber(c.text), c.value) << c.text.value_or("(none)").toStdString();
    }
    // The process id comes first, then the retirement flag if wanted, then the passed arguments.
    EXPECT_EQ(BrandTransition::helperArguments(77, false, {"--background"}),
              (QStringList{"77", "--background"}));
    EXPECT_EQ(BrandTransition::helperArguments(77, true, {}), (QStringList{"77", "--retire-legacy"}));
}

TEST(BrandTransitionTest, LinuxBundleShapeAndInformation)
{
    struct Case
    {
        QString executable;
        std::optional<QString> bundle;
    };
    // The bundle is found from the shape of the path alone: it must be absolute, end in
    // Contents/MacOS and a program name, and have a folder above with at least one character
    // before ".app". Each refused path breaks one of these rules.
    const Case cases[] = {
        {"/opt/Tambrel.app/Contents/MacOS/Harnix", QStringLiteral("/opt/Tambrel.app")},
        {"/Harnix.app/Contents/MacOS/Harnix", QStringLiteral("/Harnix.app")},
        {"/usr/bin/harnix", std::nullopt},
        {"/opt/Tambrel/Contents/MacOS/Harnix", std::nullopt},
        {"/opt/.app/Contents/MacOS/Harnix", std::nullopt},
        {"/opt/Tambrel.app/Contents/Helpers/Harnix", std::nullopt},
        {"opt/Tambrel.app/Contents/MacOS/Harnix", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinuxBrandTransitionEnvironment::bundleForExecutable(c.executable), c.bundle)
            << c.executable.toStdString();
    }

    // The text holds things a simple reader would trip over: a boolean between the strings, a
    // version stored as an integer, and a nested dictionary that repeats CFBundleName.
    const QByteArray plist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.pelgrove.Tambrel</string>
  <key>LSUIElement</key><true/>
  <key>CFBundleName</key><string>Harnix</string>
  <key>CFBundleVersion</key><integer>120</integer>
  <key>Nested</key><dict><key>CFBundleName</key><string>Inner</string></dict>
  <key>TambrelDistribution</key><string>direct</string>
</dict></plist>)";
    const BundleInfo parsed = LinuxBrandTransitionEnvironment::parseInfoPlist(plist);
    EXPECT_EQ(parsed.identifier, QStringLiteral("com.pelgrove.Tambrel"));
    // The nested "Inner" comes after "Harnix" in the text, so a reader that ignored nesting would
    // end up with the wrong name.
    EXPECT_EQ(parsed.name, QStringLiteral("Harnix"));
    EXPECT_EQ(parsed.version, std::nullopt); // not a string
    EXPECT_EQ(parsed.distribution, QStringLiteral("direct"));
    // Text that breaks off inside a key still returns a result, with the name unset.
    EXPECT_EQ(LinuxBrandTransitionEnvironment::parseInfoPlist("<plist><dict><key>CFBundleName").name,
              std::nullopt);

    // The Linux environment never retires anything: it cannot check signatures or running copies.
    LinuxBrandTransitionEnvironment linuxEnvironment({"harnix"});
    // Either answer is enough to prevent a retirement, as the unsigned and running rows of the
    // first test show.
    EXPECT_FALSE(linuxEnvironment.hasValidSignature("/Applications/Dorvane.app"));
    EXPECT_TRUE(linuxEnvironment.isRunningApplication("/Applications/Dorvane.app"));
}

TEST(BrandTransitionTest, LinuxFileSystemAnswers)
{
    QTemporaryDir root;
    const QString bundle = root.path() + "/Tambrel.app";
    // Creates the parent folders as well, so the bundle exists but has no Info.plist, which the
    // last checks rely on.
    ASSERT_TRUE(QDir().mkpath(bundle + "/Contents/Helpers"));
    QFile helper(bundle + "/Contents/Helpers/HarnixTransition");
    // Opening for writing creates an empty file without execute permission, which the first
    // executable check needs.
    ASSERT_TRUE(helper.open(QIODevice::WriteOnly));
    helper.close();
    ASSERT_TRUE(QFile::link(bundle, root.path() + "/Link.app"));

    LinuxBrandTransitionEnvironment env({"harnix", "--background"});
    EXPECT_EQ(env.arguments(), (QStringList{"harnix", "--background"}));
    EXPECT_FALSE(env.isExecutableFile(helper.fileName()));
    ASSERT_TRUE(helper.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_TRUE(env.isExecutableFile(helper.fileName()));
    // A folder normally carries execute bits too, as search permission, so the answer must also
    // depend on the path being a file.
    EXPECT_FALSE(env.isExecutableFile(bundle));
    // The answer is optional: an unset one equals neither true nor false, so these three lines
    // keep "no link" apart from "cannot tell".
    EXPECT_EQ(env.isSymbolicLink(bundle), false);
    EXPECT_EQ(env.isSymbolicLink(root.path() + "/Link.app"), true);
    EXPECT_EQ(env.isSymbolicLink(root.path() + "/Missing.app"), std::nullopt);
    EXPECT_TRUE(env.exists(bundle));
    EXPECT_FALSE(env.exists(root.path() + "/Harnix.app"));
    EXPECT_TRUE(env.isWritableFolder(root.path()));
    // A folder without Info.plist opens as a bundle without information; a missing one does not.
    ASSERT_TRUE(env.bundleInfo(bundle).has_value());
    EXPECT_EQ(env.bundleInfo(bundle)->identifier, std::nullopt);
    EXPECT_FALSE(env.bundleInfo(root.path() + "/Missing.app").has_value());

    // This test program sits in no bundle: no transition, whatever the arguments.
    const char* argv[] = {"harnix", "--background"};
    // The array has no closing null pointer, so the count of 2 must match its length.
    EXPECT_FALSE(BrandTransition::startIfNeeded(2, argv));
}
