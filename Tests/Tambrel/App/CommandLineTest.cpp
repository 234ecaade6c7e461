/*
 * Checks the step between the raw arguments and a run: the parser either answers with a text, for
 * help, the version or wrong usage, or hands on a list of arguments in one fixed spelling. The
 * later tests cover start-up failures: when a message window appears, and how its sentences are
 * made to break within a given width. Those widths are measured in the application's font and
 * compared with one another, not with fixed pixel counts.
 */
#include "App/CommandLine.h"
#include "App/StartupFailure.h"

#include <QApplication>
#include <QFontMetrics>

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

// Gives the parser what a process receives: the program path first, then the options of the case.
// The list is taken by value, so the prepend leaves the caller's table as it was.
CommandLine parse(QStringList options)
{
    // A full path, yet the help, version and error texts are expected to say plain "Harnix". A run
    // gets the path back unchanged as its first argument.
    options.prepend(QStringLiteral("/opt/harnix/bin/Harnix"));
    return CommandLine::parse(options, QStringLiteral("1.2.3"));
}

} // namespace

TEST(CommandLineTest, HelpAndVersionAnswerWithoutARun)
{
    struct Case
    {
        QStringList options;
        CommandLine::Action action;
        QString expected; // a part of the text
    };
    const Case cases[] = {
        {{QStringLiteral("--help")},
         CommandLine::Action::printHelp,
         QStringLiteral("Usage: Harnix [options]")},
        {{QStringLiteral("-h")}, CommandLine::Action::printHelp, QStringLiteral("--version")},
        // Help wins over the options that would start a run.
        {{QStringLiteral("--background"), QStringLiteral("--help")},
         CommandLine::Action::printHelp,
         QStringLiteral("--background")},
        {{QStringLiteral("--version")}, CommandLine::Action::printVersion, QStringLiteral("Harnix 1.2.3\n")},
        {{QStringLiteral("-v")}, CommandLine::Action::printVersion, QStringLiteral("Harnix 1.2.3\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(u' ').toStdString());
        const CommandLine line = parse(c.options);
        EXPECT_EQ(line.action, c.action);
        // The part may stand anywhere in the text. The version rows include the line end, so
        // anything more after "Harnix 1.2.3" on the same line would fail.
        EXPECT_TRUE(line.text.contains(c.expected)) << line.text.toStdString();
        // Nothing is handed on with help or version, not even the "--background" that stands
        // before "--help" in one row.
        EXPECT_TRUE(line.arguments.isEmpty());
    }
    // The brand helper's own option and the test runs' options are not offered to users, in the
    // help or in the usage that follows a wrong option.
    for (const CommandLine& line : {parse({QStringLiteral("--help")}), parse({QStringLiteral("--bogus")})}) {
        // The words come from descriptions as well as option names, so leaving out the spelling
        // alone is not enough. Hidden does not mean refused: the run test below passes these
        // options and has them accepted.
        for (const char* hidden : {"brand", "--qa-", "test run"}) {
            EXPECT_FALSE(line.text.contains(QLatin1String(hidden))) << hidden << "\n"
                                                                    << line.text.toStdString();
        }
    }
}

TEST(CommandLineTest, AnythingUndocumentedIsAUsageError)
{
    // One wrong option spoils the whole line: "--background" is fine alone but is refused together
    // with "--Background". A stray word is an error too, not something to skip.
    const QStringList rejected[] = {
        {QStringLiteral("--bogus")},
        {QStringLiteral("--background"), QStringLiteral("--Background")},
        {QStringLiteral("stray")},
        {QStringLiteral("--qa-data-dir")},                          // no value
        {QStringLiteral("-platform"), QStringLiteral("offscreen")}, // Qt's own options are not ours
        {QStringLiteral("--help-all")},
    };
    for (const QStringList& options : rejected) {
        SCOPED_TRACE(options.join(u' ').toStdString());
        const CommandLine line = parse(options);
        EXPECT_EQ(line.action, CommandLine::Action::usageError);
        // The reason comes first, after the program's name, and the usage is part of the same
        // text.
        EXPECT_TRUE(line.text.startsWith(QStringLiteral("Harnix: "))) << line.text.toStdString();
        EXPECT_TRUE(line.text.contains(QStringLiteral("Usage: Harnix"))) << line.text.toStdString();
        EXPECT_TRUE(line.arguments.isEmpty());
    }
    // 2 is the customary exit status for a misused command line.
    EXPECT_EQ(CommandLine::usageErrorStatus, 2);
}

TEST(CommandLineTest, ATestRunWithoutAnAbsoluteFolderOfItsOwnIsAUsageError)
{
    // Each would start on the user's own settings, history, vault and keys.
    const QStringList rejected[] = {
        {QStringLiteral("--qa-profile")},
        {QStringLiteral("--background"), QStringLiteral("--qa-profile")},
        {QStringLiteral("--qa-profile"), QStringLiteral("--qa-data-dir"), QStringLiteral("relative/folder")},
        {QStringLiteral("--qa-profile"), QStringLiteral("--qa-data-dir=")},
        {QStringLiteral("--qa-profile"), QStringLiteral("--qa-data-dir=~/qa")},
        {QStringLiteral("--qa-data-dir"), QStringLiteral("/tmp/qa")}, // the folder alone is not a test run
    };
    // AppProfile::fromArguments quietly leaves the folder empty for a relative path or a missing
    // profile option, so the refusal has to come from the parser.
    for (const QStringList& options : rejected) {
        SCOPED_TRACE(options.join(u' ').toStdString());
        const CommandLine line = parse(options);
        EXPECT_EQ(line.action, CommandLine::Action::usageError);
        // The message is the same whichever half is missing or unusable. "~/qa" counts as unusable
        // because the parser does not expand the tilde, and the text as it stands is not an
        // absolute path.
        EXPECT_TRUE(line.text.startsWith(QStringLiteral("Harnix: --qa-profile and --qa-data-dir go together")))
            << line.text.toStdString();
        EXPECT_TRUE(line.arguments.isEmpty());
    }
}

TEST(CommandLineTest, ARunGetsOnlyTheDocumentedOptionsSpelledOneWay)
{
    struct Case
    {
        QStringList options;
        // What has to follow the program path, in this order.
        QStringList passedOn;
    };
    // The order going out does not depend on the order coming in: "--qa-data-dir=/tmp/q
    // --qa-profile --background" leaves as --background, --qa-profile, --qa-data-dir, /tmp/q. The
    // form with "=" is split in two, which matters because AppProfile::fromArguments compares
    // whole arguments.
    const Case cases[] = {
        {{}, {}},
        {{QStringLiteral("--background")}, {QStringLiteral("--background")}},
        {{QStringLiteral("--qa-data-dir=/tmp/q"), QStringLiteral("--qa-profile"), QStringLiteral("--background")},
         {QStringLiteral("--background"), QStringLiteral("--qa-profile"), QStringLiteral("--qa-data-dir"),
          QStringLiteral("/tmp/q")}},
        {{QStringLiteral("--qa-profile"), QStringLiteral("--qa-data-dir"), QStringLiteral("/tmp/with space")},
         {QStringLiteral("--qa-profile"), QStringLiteral("--qa-data-dir"), QStringLiteral("/tmp/with space")}},
        {{QStringLiteral("--skip-brand-transition")}, {QStringLiteral("--skip-brand-transition")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(u' ').toStdString());
        const CommandLine line = parse(c.options);
        // Stops at a refused row and prints the parser's text, which gives the reason; comparing
        // the empty list after it would add nothing.
        ASSERT_EQ(line.action, CommandLine::Action::run) << line.text.toStdString();
        EXPECT_EQ(line.arguments, QStringList{QStringLiteral("/opt/harnix/bin/Harnix")} + c.passedOn);
    }
}

TEST(StartupFailureTest, TheMessageWindowOnlyWhereAUserLooks)
{
    struct Case
    {
        bool background;
        const char* platform;
        bool shown;
    };
    // A background launch gets no window even on a real display. A foreground one gets none where
    // nobody could see it: on "offscreen", "minimal" or an unnamed platform.
    const Case cases[] = {
        {false, "xcb", true},       {true, "xcb", false},   {false, "wayland", true},
        {false, "offscreen", false}, {false, "minimal", false}, {false, "", false},
    };
    for (const Case& c : cases) {
        // "xcb" appears in two rows, and the suffix tells them apart in a failure.
        SCOPED_TRACE(std::string(c.platform) + (c.background ? " background" : ""));
        EXPECT_EQ(StartupFailure::showsWindow(c.background, QString::fromLatin1(c.platform)), c.shown);
    }
}

TEST(StartupFailureTest, NoFolderNameInTheWindowIsWiderThanItsLines)
{
    const QFontMetrics metrics(QApplication::font());
    const QString longName = QString(120, u'x');
    // The limit is forty letters in the current font, so the name of 120 is about three times too
    // wide whatever the font.
    const int width = metrics.horizontalAdvance(QString(40, u'x'));
    // The long path passes unchanged though it is wider than a line as a whole, since a piece ends
    // after each slash. Its longest name, "a-rather-long-folder-name/", has 26 characters against
    // the limit of forty.
    const struct
    {
        const char* name;
        QString sentence;
        bool broken; // chances to break added
    } cases[] = {
        {"words and short folder names",
         QStringLiteral("other users can change the folder “/home/ann/.local/share”."), false},
        {"a long path of short names",
         QStringLiteral(
             "the folder “/srv/a-rather-long-folder-name/of-the-design-team/someone/.local/share”"),
         false},
        {"a folder name wider than a line",
         QStringLiteral("make it private (chmod go-w '/tmp/") + longName +
             QStringLiteral("/harnix'), then start Harnix again."),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The chance to break is U+200B, the zero-width space, which cannot be seen but lets a
        // line end there.
        const QString shown = StartupFailure::breakablePieces(c.sentence, metrics, width);
        EXPECT_LE(StartupFailure::longestPieceWidth(shown, metrics), width) << shown.toStdString();
        // Checks both directions: a sentence whose pieces fit must come back untouched, and the
        // one with the long name must not.
        EXPECT_EQ(shown != c.sentence, c.broken) << shown.toStdString();
        // Nothing but the chances to break is added.
        EXPECT_EQ(QString(shown).remove(QChar(0x200B)), c.sentence);
    }
    // A path breaks after its slashes: its longest piece is its longest name.
    EXPECT_EQ(StartupFailure::longestPieceWidth(
                  QStringLiteral("/tmp/") + longName + QStringLiteral("/harnix"), metrics),
              metrics.horizontalAdvance(longName + u'/'));
}
