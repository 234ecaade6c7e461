#include "App/CommandLine.h"

#include <QCommandLineParser>
#include <QDir>

namespace tambrel {
namespace {

const QString kBackground = QStringLiteral("background");
const QString kQAProfile = QStringLiteral("qa-profile");
const QString kQADataDir = QStringLiteral("qa-data-dir");
const QString kSkipBrandTransition = QStringLiteral("skip-brand-transition");

} // namespace

CommandLine CommandLine::parse(const QStringList& arguments, const QString& version)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Harnix keeps a searchable, encrypted history of what you copy, and a password vault."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and end."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Show the version and end."));
    parser.addOption(help);
    parser.addOption(versionOption);
    parser.addOption({kBackground, QStringLiteral("Start without showing the history (what the login item uses).")});
    // The test runs' options (a run whose settings, history, vault, keyring item and login item
    // belong to the --qa-data-dir folder) and the one the brand-transition helper adds when it
    // starts the program again are accepted but not offered to users.
    QCommandLineOption qaProfile(kQAProfile, QString());
    QCommandLineOption qaDataDir(kQADataDir, QString(), QStringLiteral("folder"));
    QCommandLineOption skipBrandTransition(kSkipBrandTransition, QString());
    for (QCommandLineOption* hidden : {&qaProfile, &qaDataDir, &skipBrandTransition}) {
        hidden->setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(*hidden);
    }

    const QString program = arguments.isEmpty() ? QStringLiteral("Harnix") : arguments.constFirst();
    // The parser names the program after the application object, which does not exist yet.
    QString helpText = parser.helpText();
    helpText = QStringLiteral("Usage: Harnix [options]") + helpText.mid(helpText.indexOf(u'\n'));

    CommandLine result;
    const QStringList given = arguments.isEmpty() ? QStringList{program} : arguments;
    const bool parsed = parser.parse(given);
    if (!parsed || !parser.positionalArguments().isEmpty()) {
        const QString reason = !parsed ? parser.errorText()
                                       : QStringLiteral("Unexpected argument: ") +
                                             parser.positionalArguments().join(QStringLiteral(", "));
        result.action = Action::usageError;
        result.text = QStringLiteral("Harnix: ") + reason + QStringLiteral("\n\n") + helpText;
        return result;
    }
    if (parser.isSet(help)) {
        result.action = Action::printHelp;
        result.text = helpText;
        return result;
    }
    if (parser.isSet(versionOption)) {
        result.action = Action::printVersion;
        result.text = QStringLiteral("Harnix ") + version + u'\n';
        return result;
    }
    // A test run keeps its settings, history, vault and keys in its own folder: without one (or
    // with one that would depend on the working folder) it would run on the user's own files.
    const bool testRun = parser.isSet(kQAProfile);
    const QString testFolder = parser.value(kQADataDir);
    if (testRun != parser.isSet(kQADataDir) || (testRun && !QDir::isAbsolutePath(testFolder))) {
        result.action = Action::usageError;
        result.text = QStringLiteral("Harnix: --qa-profile and --qa-data-dir go together, with an absolute "
                                     "folder; nothing was started.\n");
        return result;
    }
    result.arguments << program;
    if (parser.isSet(kBackground)) {
        result.arguments << QStringLiteral("--background");
    }
    if (parser.isSet(kQAProfile)) {
        result.arguments << QStringLiteral("--qa-profile");
    }
    if (parser.isSet(kQADataDir)) {
        result.arguments << QStringLiteral("--qa-data-dir") << parser.value(kQADataDir);
    }
    if (parser.isSet(kSkipBrandTransition)) {
        result.arguments << QStringLiteral("--skip-brand-transition");
    }
    return result;
}

} // namespace tambrel
