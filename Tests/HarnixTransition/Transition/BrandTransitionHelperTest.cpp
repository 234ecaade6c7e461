/*
 * Runs the transition helper against real bundle folders in a temporary directory, with processes,
 * time and reopening simulated. FakeSystem moves its clock forward only when the helper sleeps, so
 * waits of many seconds take no real time and can be measured closely. FakeVerifier notes the
 * bundle and the simulated time of each signature check, which shows whether a check came after
 * the wait. A typical test builds bundles, calls run, and compares the exit status, the folders
 * and the recorded open requests. Tests that loop over cases share one fixture and must reset what
 * a case changed.
 */
#include "Transition/BrandTransitionHelper.h"

#include "TestSupport/TransitionTesting.h"
#include "Transition/LinuxTransitionSystem.h"

#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

using namespace tambrel;
using namespace tambrel::testing;

namespace {

// No clock value reaches infinity, so a process with this end time stays alive and a report with
// this delay does not arrive.
constexpr double never = std::numeric_limits<double>::infinity();

struct OpenRequest
{
    QString bundlePath;
    QStringList arguments;
    bool activates = false;
};

// The real file system inside a temporary folder; processes, time and reopening simulated.
class FakeSystem final : public LinuxTransitionSystem
{
public:
    double clock = 1000;
    // Lies before the starting clock of 1000, so the process counts as ended unless a test sets a
    // later time.
    double processEndsAt = 0;
    // Empty means that no application is found for the process. That differs from a
    // RunningApplication without a path, which the helper refuses.
    std::optional<RunningApplication> application;
    // Paths are compared as plain strings, so a test must enter them exactly as the helper will
    // spell them.
    std::set<QString> runningBundles, readOnlyFolders, trashFailures;
    double reportAt = 0; // seconds after the open request; `never` for no report
    bool reportStarted = true;
    std::vector<OpenRequest> opened;
    int logLines = 0;
    int sleeps = 0;

    // The process number is ignored: the clock alone decides.
    bool isProcessAlive(int32_t) const override { return clock < processEndsAt; }
    std::optional<RunningApplication> runningApplication(int32_t) const override { return application; }
    bool isApplicationRunningFrom(const QString& path) const override
    {
        return runningBundles.count(path) > 0;
    }
    bool isWritableFolder(const QString& path) const override
    {
        // The listed folders are refused first and the others get the real check, so a test can
        // block a folder without changing its permissions.
        return !readOnlyFolders.count(path) && LinuxTransitionSystem::isWritableFolder(path);
    }
    bool moveToTrash(const QString& path) override
    {
        // A listed path fails before anything is moved; other paths really go to the Trash inside
        // the temporary folder.
        return !trashFailures.count(path) && LinuxTransitionSystem::moveToTrash(path);
    }
    void openApplication(const QString& path, const QStringList& arguments, bool activates,
                         OpenCompletion completion) override
    {
        // The request is recorded before the completion can run. With reportAt at 0 the report is
        // already due, so the completion is called before this function returns.
        opened.push_back({path, arguments, activates});
        m_completion = std::move(completion);
        m_reportTime = clock + reportAt;
        deliverDueReport();
    }
    void logReopenFailure() override { ++logLines; }
    Date now() const override { return clock; }
    void sleep(double seconds) override
    {
        // The clock moves first, so a report that falls due during the sleep is delivered before
        // the helper looks again.
        ++sleeps;
        clock += seconds;
        deliverDueReport();
    }

private:
    void deliverDueReport()
    {
        if (m_completion && clock >= m_reportTime) {
            // The exchange empties the member before the call, so one request is reported once
            // however often the helper sleeps afterwards.
            std::exchange(m_completion, nullptr)(reportStarted);
        }
    }
    OpenCompletion m_completion;
    double m_reportTime = 0;
};

// Accepts every bundle except those listed as unsigned, and keeps a log of what was asked and
// when.
class FakeVerifier final : public CodeSignatureVerifier
{
public:
    explicit FakeVerifier(const FakeSystem& system) : m_system(system) {}
    std::set<QString> unsignedBundles;
    // Mutable because the check that fills it is a const method.
    mutable std::vector<std::pair<QString, double>> checks; // bundle, time

    bool isSignedByMaker(const QString& path) const override
    {
        // Logged before the answer, so refused bundles appear as well.
        checks.emplace_back(path, m_system.clock);
        return !unsignedBundles.count(path);
    }

private:
    const FakeSystem& m_system;
};

// GoogleTest makes a new fixture for each test, so settings of the fakes do not leak between
// tests, though they do persist between the cases of a loop.
class BrandTransitionHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The canonical path has no links in it, so paths built from it can be compared as text
        // with the paths the helper reports.
        root = QFileInfo(m_dir.path()).canonicalFilePath();
        // The freedesktop Trash follows $HOME and $XDG_DATA_HOME: keep it inside the folder.
        m_home = qgetenv("HOME");
        m_dataHome = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", (root + "/home").toUtf8());
        qputenv("XDG_DATA_HOME", (root + "/home/.local/share").toUtf8());
        ASSERT_TRUE(QDir().mkpath(root + "/home/.local/share"));
        apps = root + "/Applications";
        ASSERT_TRUE(QDir().mkpath(apps));
    }
    void TearDown() override
    {
        qputenv("HOME", m_home);
        // qgetenv gives a null array for an unset variable. Testing for null removes the variable
        // again instead of leaving it set to an empty value.
        m_dataHome.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", m_dataHome);
    }

    // The first argument is the helper's own path, from which the bundle to work on is found; the
    // rest are the arguments under test.
    int run(const QString& bundle, const QStringList& args)
    {
        return BrandTransitionHelper::run(QStringList{helperPath(bundle)} + args, system, verifier);
    }
    // QFileInfo::exists follows links and is false for a dangling one, so links are asked for
    // separately.
    bool exists(const QString& path) const { return QFileInfo(path).exists() || QFileInfo(path).isSymLink(); }
    bool trashed(const QString& name) const
    {
        return QFileInfo::exists(root + "/home/.local/share/Trash/files/" + name);
    }
    // The second check says that no Harnix.app has appeared, unless the bundle itself has that
    // name. The last one holds only if nothing was opened earlier in the same test.
    void expectNothingChanged(const QString& bundle)
    {
        EXPECT_TRUE(exists(bundle));
        EXPECT_FALSE(exists(apps + "/Harnix.app") && bundle != apps + "/Harnix.app");
        EXPECT_TRUE(system.opened.empty());
    }

    QString root, apps;
    FakeSystem system;
    // Declared after system because it is built with a reference to it and reads its clock.
    FakeVerifier verifier{system};

private:
    QTemporaryDir m_dir;
    QByteArray m_home, m_dataHome;
};

// A sign is allowed, but spaces, separators, prefixes and digits outside ASCII are not. The limits
// are tested on both sides: 2147483647 is read and 2147483648 is not. Parsing accepts -5, which
// the command line then refuses.
TEST(BrandTransitionHelperParseTest, ProcessIdentifierMustBeA32BitDecimal)
{
    const struct
    {
        const char16_t* text;
        std::optional<int32_t> expected;
    } cases[] = {
        {u"42", 42},
        {u"+42", 42},
        {u"-5", -5},
        {u"2147483647", 2147483647},
        {u"-2147483648", std::numeric_limits<int32_t>::min()},
        {u"2147483648", std::nullopt},
        {u"-2147483649", std::nullopt},
        {u"99999999999999999999999", std::nullopt},
        {u"", std::nullopt},
        {u"+", std::nullopt},
        {u" 42", std::nullopt},
        {u"42 ", std::nullopt},
        {u"4_2", std::nullopt},
        {u"0x10", std::nullopt},
        {u"\u0664\u0662", std::nullopt}, // Arabic-Indic digits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BrandTransitionHelper::parseProcessId(c.text), c.expected)
            << QString::fromUtf16(c.text).toStdString();
    }
    // Build numbers have 64 bits: the lowest value is read, while one past the highest gives
    // nothing, as does a missing text.
    EXPECT_EQ(BrandTransitionHelper::parseBuildNumber(QStringLiteral("-9223372036854775808")),
              std::numeric_limits<int64_t>::min());
    EXPECT_EQ(BrandTransitionHelper::parseBuildNumber(QStringLiteral("9223372036854775808")), std::nullopt);
    EXPECT_EQ(BrandTransitionHelper::parseBuildNumber(std::nullopt), std::nullopt);
}

TEST_F(BrandTransitionHelperTest, BadCommandLinesExitWithoutWaiting)
{
    const QString bundle = apps + "/Tambrel.app";
    makeBundle(bundle);
    // With a process that does not end, a helper that wrongly began to wait would show up in the
    // sleep count.
    system.processEndsAt = never;
    const QStringList cases[] = {{}, {"1"}, {"0"}, {"-5"}, {"abc"}, {""}, {" 42"}, {"2147483648"}};
    for (const QStringList& args : cases) {
        EXPECT_EQ(run(bundle, args), BrandTransitionHelper::invalidRequest) << args.join(',').toStdString();
    }
    // An empty list lacks even the program path, so no bundle can be found from it.
    EXPECT_EQ(BrandTransitionHelper::run({}, system, verifier), BrandTransitionHelper::invalidRequest);
    EXPECT_EQ(system.sleeps, 0);
    EXPECT_TRUE(verifier.checks.empty());
    expectNothingChanged(bundle);
}

TEST_F(BrandTransitionHelperTest, BundlesThatAreNotTheApplicationsMoveNothing)
{
    BundleSpec otherIdentifier;
    otherIdentifier.identifier = QStringLiteral("com.example.Other");
    BundleSpec otherName;
    otherName.name = QStringLiteral("Tambrel");
    BundleSpec noInformation;
    noInformation.identifier.reset();
    noInformation.name.reset();
    // The first three bundles have a wrong or missing identity, and the fourth shows that retire
    // mode checks identity too. The last two have a valid identity under a folder name that rename
    // mode does not accept.
    const struct
    {
        const char* bundleName;
        BundleSpec spec;
        QStringList args;
    } cases[] = {
        {"Tambrel.app", otherIdentifier, {"42"}},
        {"Tambrel.app", otherName, {"42"}},
        {"Tambrel.app", noInformation, {"42"}},
        {"Tambrel.app", otherIdentifier, {"42", "--retire-legacy"}},
        // Rename mode needs a legacy name.
        {"Other.app", {}, {"42"}},
        {"Harnix.app", {}, {"42"}},
    };
    for (const auto& c : cases) {
        const QString bundle = apps + "/" + c.bundleName;
        makeBundle(bundle, c.spec);
        EXPECT_EQ(run(bundle, c.args), BrandTransitionHelper::invalidRequest) << c.bundleName;
        expectNothingChanged(bundle);
        ASSERT_TRUE(QDir(bundle).removeRecursively());
    }
    // A helper outside any bundle folder.
    writeFile(root + "/HarnixTransition", "", true);
    EXPECT_EQ(BrandTransitionHelper::run({root + "/HarnixTransition", "42"}, system, verifier),
              BrandTransitionHelper::invalidRequest);
    // No check was logged in any case, so these refusals come before the signature is looked at.
    EXPECT_TRUE(verifier.checks.empty());
}

TEST_F(BrandTransitionHelperTest, ProcessMustRunFromTheHelpersBundle)
{
    // The helper is started through a linked folder; the process reports the real path.
    const QString realFolder = root + "/Volumes/Real";
    ASSERT_TRUE(QDir().mkpath(realFolder));
    makeBundle(realFolder + "/Tambrel.app");
    ASSERT_TRUE(QFile::link(realFolder, root + "/Linked"));
    const QString bundle = root + "/Linked/Tambrel.app";

    // The process runs from another bundle with valid contents, so only its location can be the
    // reason for the refusal.
    system.application = RunningApplication{apps + "/Tambrel.app"};
    makeBundle(apps + "/Tambrel.app");
    EXPECT_EQ(run(bundle, {"42"}), BrandTransitionHelper::invalidRequest);
    // An application whose path is unknown is refused as well, although no application at all is
    // accepted in other tests.
    system.application = RunningApplication{};
    EXPECT_EQ(run(bundle, {"42"}), BrandTransitionHelper::invalidRequest);
    EXPECT_TRUE(system.opened.empty());
    EXPECT_TRUE(exists(realFolder + "/Tambrel.app"));

    // The paths differ as text but name the same folder once the link is resolved, so the helper
    // goes ahead.
    system.application = RunningApplication{realFolder + "/Tambrel.app"};
    EXPECT_EQ(run(bundle, {"42"}), BrandTransitionHelper::reopened);
    EXPECT_TRUE(exists(realFolder + "/Harnix.app"));
}

TEST_F(BrandTransitionHelperTest, WaitsTwentySecondsForTheApplicationToEnd)
{
    const QString bundle = apps + "/Tambrel.app";
    makeBundle(bundle);
    system.processEndsAt = never;
    const double start = system.clock;
    EXPECT_EQ(run(bundle, {"42"}), BrandTransitionHelper::stillRunning);
    EXPECT_GE(system.clock - start, 20.0);
    // The margin above 20 seconds leaves room for the last poll to overshoot.
    EXPECT_LT(system.clock - start, 20.1);
    EXPECT_TRUE(verifier.checks.empty());
    expectNothingChanged(bundle);

    // Setting the clock back lets the second run be measured from the same instant. The process
    // ends at 1003, so the single signature check must fall between 1003 and 1003.051, within
    // about one poll of the end.
    system.clock = start;
    system.processEndsAt = start + 3;
    EXPECT_EQ(run(bundle, {"42"}), BrandTransitionHelper::reopened);
    ASSERT_EQ(verifier.checks.size(), 1u);
    EXPECT_GE(verifier.checks[0].second, start + 3);
    EXPECT_LE(verifier.checks[0].second, start + 3.051);
}

TEST_F(BrandTransitionHelperTest, FailedSignatureCheckChangesNothing)
{
    const QString bundle = apps + "/Tambrel.app";
    makeBundle(bundle);
    // The real Linux verifier, which has nothing to check against.
    const UnavailableCodeSignatureVerifier linuxVerifier;
    EXPECT_EQ(BrandTransitionHelper::run({helperPath(bundle), "42"}, system, linuxVerifier),
              BrandTransitionHelper::signatureRejected);
    expectNothingChanged(bundle);

    const QString current = apps + "/Harnix.app";
    makeBundle(current);
    BundleSpec older;
    older.version = QStringLiteral("100");
    makeBundle(apps + "/Wistral.app", older);
    // The bundle that runs the helper is the unsigned one, while the older copy would pass. It
    // must still be there, so a failed check of the own bundle stops the retiring too.
    verifier.unsignedBundles = {current};
    EXPECT_EQ(run(current, {"42", "--retire-legacy"}), BrandTransitionHelper::signatureRejected);
    EXPECT_TRUE(exists(apps + "/Wistral.app"));
    EXPECT_TRUE(system.opened.empty());
}

TEST_F(BrandTransitionHelperTest, RenamesToTheCurrentNameAndReopensWithTheArguments)
{
    const QString bundle = apps + "/Dorvane.app";
    makeBundle(bundle);
    // "a b" and "$(x)" would change if a shell split or expanded them; they must arrive as they
    // were given.
    EXPECT_EQ(run(bundle, {"42", "--open", "a b", "$(x)"}), BrandTransitionHelper::reopened);
    EXPECT_FALSE(exists(bundle));
    EXPECT_TRUE(exists(apps + "/Harnix.app/Contents/Info.plist"));
    ASSERT_EQ(system.opened.size(), 1u);
    EXPECT_EQ(system.opened[0].bundlePath, apps + "/Harnix.app");
    // The marker is added behind the caller's arguments, and without --background the application
    // is brought to the front.
    EXPECT_EQ(system.opened[0].arguments, (QStringList{"--open", "a b", "$(x)", "--skip-brand-transition"}));
    EXPECT_TRUE(system.opened[0].activates);
    EXPECT_EQ(system.logLines, 0);
}

// A rename that cannot be done is not an error for the caller: the status is still reopened, and
// the bundle is opened under its old path.
TEST_F(BrandTransitionHelperTest, RenameIsSkippedWhenUnsafeAndTheOldBundleReopens)
{
    enum class Obstacle
    {
        destinationExists,
        destinationIsEmptyFolder,
        readOnlyFolder,
        sourceIsLink
    };
    for (const Obstacle obstacle : {Obstacle::destinationExists, Obstacle::destinationIsEmptyFolder,
                                    Obstacle::readOnlyFolder, Obstacle::sourceIsLink}) {
        SCOPED_TRACE(int(obstacle));
        const QString bundle = apps + "/Tambrel.app";
        switch (obstacle) {
        case Obstacle::destinationExists:
            makeBundle(bundle);
            writeFile(apps + "/Harnix.app", "not a bundle");
            break;
        case Obstacle::destinationIsEmptyFolder:
            makeBundle(bundle);
            // On POSIX systems a rename may replace an empty folder, so the system call alone
            // would not protect this destination.
            ASSERT_TRUE(QDir().mkpath(apps + "/Harnix.app"));
            break;
        case Obstacle::readOnlyFolder:
            makeBundle(bundle);
            // Only the fake refuses the folder. It stays writable on disk, so the cleanup below
            // works and the case also holds for a privileged user.
            system.readOnlyFolders = {apps};
            break;
        case Obstacle::sourceIsLink:
            makeBundle(root + "/Store/Tambrel.app");
            // The bundle is real but is reached through a link in the applications folder; the
            // link must be neither renamed nor replaced.
            ASSERT_TRUE(QFile::link(root + "/Store/Tambrel.app", bundle));
            break;
        }
        system.opened.clear();
        EXPECT_EQ(run(bundle, {"42"}), BrandTransitionHelper::reopened);
        EXPECT_TRUE(exists(bundle + "/Contents/Info.plist"));
        ASSERT_EQ(system.opened.size(), 1u);
        EXPECT_EQ(system.opened[0].bundlePath, bundle);
        if (obstacle == Obstacle::destinationExists) {
            EXPECT_TRUE(QFileInfo(apps + "/Harnix.app").isFile());
        }
        if (obstacle == Obstacle::sourceIsLink) {
            EXPECT_TRUE(QFileInfo(bundle).isSymLink());
            EXPECT_FALSE(exists(apps + "/Harnix.app"));
        }
        // The cases share folders and fakes, so a destination left over from one would block the
        // rename in the next.
        system.readOnlyFolders.clear();
        ASSERT_TRUE(QDir(apps).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(apps));
    }
}

// The base case is a copy that may be retired, and each further case spoils a single condition, so
// a copy that stays points to the rule that kept it.
TEST_F(BrandTransitionHelperTest, RetiresOnlyOlderDirectSignedCopiesThatAreNotInUse)
{
    enum class Candidate
    {
        eligible,
        sameVersion,
        newer,
        notWholeNumber,
        appStore,
        noDistribution,
        otherIdentifier,
        running,
        link,
        unsignedCopy
    };
    const struct
    {
        Candidate candidate;
        bool retired;
    } cases[] = {
        {Candidate::eligible, true},
        {Candidate::sameVersion, false},
        {Candidate::newer, false},
        {Candidate::notWholeNumber, false},
        {Candidate::appStore, false},
        {Candidate::noDistribution, false},
        {Candidate::otherIdentifier, false},
        {Candidate::running, false},
        {Candidate::link, false},
        {Candidate::unsignedCopy, false},
    };
    const QString current = apps + "/Harnix.app";
    const QString old = apps + "/Tambrel.app";
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.candidate));
        makeBundle(current);
        BundleSpec spec;
        // One below the 120 of the current bundle, which makes the copy older unless a case
        // changes it.
        spec.version = QStringLiteral("119");
        switch (c.candidate) {
        case Candidate::sameVersion:
            spec.version = QStringLiteral("120");
            break;
        case Candidate::newer:
            spec.version = QStringLiteral("121");
            break;
        case Candidate::notWholeNumber:
            // Lower than 120 as a fraction, but not a whole number, so the copy stays.
            spec.version = QStringLiteral("119.1");
            break;
        case Candidate::appStore:
            spec.distribution = QStringLiteral("appStore");
            break;
        case Candidate::noDistribution:
            spec.distribution.reset();
            break;
        case Candidate::otherIdentifier:
            spec.identifier = QStringLiteral("com.example.Other");
            break;
        case Candidate::running:
            system.runningBundles = {old};
            break;
        case Candidate::unsignedCopy:
            verifier.unsignedBundles = {old};
            break;
        // The eligible copy needs no change, and the link is made below.
        default:
            break;
        }
        if (c.candidate == Candidate::link) {
            makeBundle(root + "/Store/Tambrel.app", spec);
            ASSERT_TRUE(QFile::link(root + "/Store/Tambrel.app", old));
        } else {
            makeBundle(old, spec);
        }
        system.opened.clear();
        // --retire-legacy is consumed by the helper, while --background is passed on and also
        // keeps the application from being activated.
        EXPECT_EQ(run(current, {"42", "--retire-legacy", "--background"}), BrandTransitionHelper::reopened);
        EXPECT_EQ(exists(old), !c.retired);
        // A retired copy must be found in the Trash, which tells moving it there from deleting it.
        EXPECT_EQ(trashed("Tambrel.app"), c.retired);
        EXPECT_TRUE(exists(current));
        ASSERT_EQ(system.opened.size(), 1u);
        EXPECT_EQ(system.opened[0].bundlePath, current);
        EXPECT_EQ(system.opened[0].arguments, (QStringList{"--background", "--skip-brand-transition"}));
        EXPECT_FALSE(system.opened[0].activates);

        system.runningBundles.clear();
        verifier.unsignedBundles.clear();
        ASSERT_TRUE(QDir(apps).removeRecursively());
        // The eligible case leaves Tambrel.app in the Trash, and every later case would find it
        // there. Removing the folder also succeeds when it does not exist.
        ASSERT_TRUE(QDir(root + "/home/.local/share/Trash").removeRecursively());
        ASSERT_TRUE(QDir().mkpath(apps));
    }
}

TEST_F(BrandTransitionHelperTest, TrashFailureDoesNotStopTheNextCopy)
{
    const QString current = apps + "/Harnix.app";
    makeBundle(current);
    BundleSpec older;
    // Versions are compared as numbers: 7 is below 120, although "7" sorts after "120" as text.
    older.version = QStringLiteral("7");
    makeBundle(apps + "/Wistral.app", older);
    makeBundle(apps + "/Dorvane.app", older);
    // One copy cannot be moved and stays where it is; the other must still go, and the current
    // bundle must still reopen.
    system.trashFailures = {apps + "/Wistral.app"};
    EXPECT_EQ(run(current, {"42", "--retire-legacy"}), BrandTransitionHelper::reopened);
    EXPECT_TRUE(exists(apps + "/Wistral.app"));
    EXPECT_FALSE(exists(apps + "/Dorvane.app"));
    EXPECT_TRUE(trashed("Dorvane.app"));
    ASSERT_EQ(system.opened.size(), 1u);
    EXPECT_EQ(system.opened[0].arguments, QStringList{"--skip-brand-transition"});
}

// In retire mode a bundle that itself has an old name is left alone: it is not renamed, the older
// copy beside it is not retired, and it reopens from its own path with the remaining argument.
TEST_F(BrandTransitionHelperTest, RetireModeUnderAnOldNameRetiresAndMovesNothing)
{
    const QString bundle = apps + "/Tambrel.app";
    makeBundle(bundle);
    BundleSpec older;
    older.version = QStringLiteral("7");
    makeBundle(apps + "/Wistral.app", older);
    EXPECT_EQ(run(bundle, {"42", "--retire-legacy", "x"}), BrandTransitionHelper::reopened);
    EXPECT_TRUE(exists(apps + "/Wistral.app"));
    EXPECT_TRUE(exists(bundle));
    EXPECT_FALSE(exists(apps + "/Harnix.app"));
    ASSERT_EQ(system.opened.size(), 1u);
    EXPECT_EQ(system.opened[0].bundlePath, bundle);
    EXPECT_EQ(system.opened[0].arguments, (QStringList{"x", "--skip-brand-transition"}));
}

TEST_F(BrandTransitionHelperTest, ExitsAfterTheReopenReportsOrFifteenSeconds)
{
    // A failed start is logged once but still ends with reopened, because a report did arrive. A
    // report after 14.9 seconds is inside the limit of 15, while one that does not come ends in a
    // timeout without a log line.
    const struct
    {
        double reportAt;
        bool started;
        int status;
        int logLines;
    } cases[] = {
        {0, true, BrandTransitionHelper::reopened, 0},
        {0, false, BrandTransitionHelper::reopened, 1},
        {14.9, true, BrandTransitionHelper::reopened, 0},
        {never, true, BrandTransitionHelper::reopenTimedOut, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reportAt);
        const QString bundle = apps + "/Tambrel.app";
        makeBundle(bundle);
        system.reportAt = c.reportAt;
        system.reportStarted = c.started;
        system.logLines = 0;
        // The clock runs on from case to case, so times are taken relative to this start.
        const double start = system.clock;
        EXPECT_EQ(run(bundle, {"42"}), c.status);
        EXPECT_EQ(system.logLines, c.logLines);
        // The run must end soon after the report: with a report at 14.9 it has to finish in under
        // 14.951 seconds, and without one in under 15.1.
        EXPECT_LT(system.clock - start, std::isinf(c.reportAt) ? 15.1 : c.reportAt + 0.051);
        if (std::isinf(c.reportAt)) {
            EXPECT_GE(system.clock - start, 15.0);
        }
        // A successful run leaves Harnix.app behind, which would block the rename in the next
        // case.
        ASSERT_TRUE(QDir(apps).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(apps));
    }
}

} // namespace
