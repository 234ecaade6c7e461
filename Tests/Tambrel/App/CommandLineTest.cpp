#include "App/CommandLine.h"
#include "App/StartupFailure.h"

#include <gtest/gtest.h>

using namespace tambrel;

namespace {

CommandLine parse(QStringList options)
{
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
        {{QStringLiteral("--help")}, CommandLine::Action::printHelp, QStringLiteral("Usage: Harnix [options]")},
        {{QStringLiteral("-h")}, CommandLine::Action::printHelp, QStringLiteral("--qa-data-dir <folder>")},
        // Help wins over the options that would start a run.
        {{QStringLiteral("--background"), QStringLiteral("--help")}, CommandLine::Action::printHelp,
         QStringLiteral("--background")},
        {{QStringLiteral("--version")}, CommandLine::Action::printVersion, QStringLiteral("Harnix 1.2.3\n")},
        {{QStringLiteral("-v")}, CommandLine::Action::printVersion, QStringLiteral("Harnix 1.2.3\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(u' ').toStdString());
        const CommandLine line = parse(c.options);
        EXPECT_EQ(line.action, c.action);
        EXPECT_TRUE(line.text.contains(c.expected)) << line.text.toStdString();
        EXPECT_TRUE(line.arguments.isEmpty());
    }
    // The brand helper's own option is not offered to users.
    EXPECT_FALSE(parse({QStringLiteral("--help")}).text.contains(QStringLiteral("brand")));
}

TEST(CommandLineTest, AnythingUndocumentedIsAUsageError)
{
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
        EXPECT_TRUE(line.text.startsWith(QStringLiteral("Harnix: "))) << line.text.toStdString();
        EXPECT_TRUE(line.text.contains(QStringLiteral("Usage: Harnix"))) << line.text.toStdString();
        EXPECT_TRUE(line.arguments.isEmpty());
    }
    EXPECT_EQ(CommandLine::usageErrorStatus, 2);
}

TEST(CommandLineTest, ARunGetsOnlyTheDocumentedOptionsSpelledOneWay)
{
    struct Case
    {
        QStringList options;
        QStringList passedOn;
    };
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
    const Case cases[] = {
        {false, "xcb", true},       {true, "xcb", false},   {false, "wayland", true},
        {false, "offscreen", false}, {false, "minimal", false}, {false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + (c.background ? " background" : ""));
        EXPECT_EQ(StartupFailure::showsWindow(c.background, QString::fromLatin1(c.platform)), c.shown);
    }
}
