#pragma once

#include <QString>
#include <QStringList>

namespace tambrel {

// The program's command line, read before anything starts (no display, no other copy, no file):
// "--help" and "--version" are answered at once, anything undocumented is a usage error, and a
// run gets only the documented options, spelled one way ("--qa-data-dir <folder>").
//
// Options: -h/--help, -v/--version, --background, --qa-profile, --qa-data-dir <folder>, and the
// unlisted --skip-brand-transition of the brand-transition helper. The two test-run options come
// together, the folder absolute: either alone, or a relative folder, would run on the user's own
// settings, history and keys, and is a usage error.
// A plain value; any thread.
struct CommandLine
{
    enum class Action
    {
        run,        // start (or hand over to the running copy) with `arguments`
        printHelp,  // print `text` on standard output and end with status 0
        printVersion,
        usageError, // print `text` on standard error and end with `usageErrorStatus`
    };

    static constexpr int usageErrorStatus = 2;

    Action action = Action::run;
    // The text to print for the three answering actions.
    QString text;
    // For a run: the program path, then the documented options given, in a fixed order.
    QStringList arguments;

    // `arguments`: the process's arguments, the program path first. `version`: the version to
    // print.
    [[nodiscard]] static CommandLine parse(const QStringList& arguments, const QString& version);
};

} // namespace tambrel
