/*
 * Carries out the helper's run as one straight sequence: check the request, wait for the
 * application to end, check the signature, rename or retire bundles, reopen. Up to the signature
 * check any failure ends the run with its own status; after it, a failed move or trashing is
 * tolerated so that the application is still started. Files, processes and the clock are reached
 * mostly through the TransitionSystem passed in, and no state is kept between runs.
 */
#include "Transition/BrandTransitionHelper.h"

#include "Shell/AppBrand.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <limits>
#include <memory>

namespace tambrel {
namespace {

constexpr QStringView retireLegacyArgument = u"--retire-legacy";
constexpr QStringView skipArgument = u"--skip-brand-transition";
constexpr QStringView backgroundArgument = u"--background";

// Reads one optional sign and then ASCII digits up to the end of the text. Blanks, a second sign,
// a sign alone and digits of other scripts give nothing, as does a value outside the two bounds,
// which are themselves allowed.
std::optional<int64_t> parseDecimal(QStringView text, int64_t minimum, int64_t maximum)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // Accumulated as a negative number so that the minimum of the type fits.
    int64_t value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c.unicode() - u'0';
        // Tests before multiplying, since signed overflow is undefined. Division rounds towards
        // zero, which makes the limit exact: after -922337203685477580 a digit 8 still fits and
        // gives the minimum, while a 9 is refused.
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is
        // refused here instead of overflowing in the negation.
        if (value == std::numeric_limits<int64_t>::min()) {
            return std::nullopt;
        }
        value = -value;
    }
    if (value < minimum || value > maximum) {
        return std::nullopt;
    }
    return value;
}

QString siblingPath(const QString& path, QStringView name)
{
    const QString parent = AppBrand::parentPath(path);
    // A parent of "/" is replaced by nothing, so that the result is "/name" and not "//name".
    return (parent == u"/" ? QString() : parent) + u'/' + name.toString();
}

// Two names of one bundle: the application's process is reported under its real path.
bool isSameBundle(const QString& a, const QString& b)
{
    const auto canonical = [](const QString& path) {
        // canonicalFilePath() is empty for a path that does not exist. Such a path is compared as
        // written, after cleaning.
        const QString resolved = QFileInfo(path).canonicalFilePath();
        return resolved.isEmpty() ? QDir::cleanPath(path) : resolved;
    };
    return canonical(a) == canonical(b);
}

// Decides whether an older copy may go to the Trash. Every condition must hold, and whatever
// cannot be determined counts against the candidate.
bool isRetirable(const QString& candidate, const BundleInfo& sourceInfo, TransitionSystem& system,
                 const CodeSignatureVerifier& verifier)
{
    const std::optional<BundleInfo> info = system.bundleInfo(candidate);
    if (!info) {
        return false;
    }
    if (info->identifier != AppBrand::legacyBundleIdentifier.toString()) {
        return false;
    }
    if (info->distribution != QStringLiteral("direct")) {
        return false;
    }
    const std::optional<int64_t> candidateBuild = BrandTransitionHelper::parseBuildNumber(info->version);
    const std::optional<int64_t> sourceBuild = BrandTransitionHelper::parseBuildNumber(sourceInfo.version);
    // Only a strictly lower build qualifies: beside build 42, a copy of build 41 may go, but
    // another 42 stays.
    if (!candidateBuild || !sourceBuild || *candidateBuild >= *sourceBuild) {
        return false;
    }
    // The answer can also be empty, when it is not known whether this is a link. Comparing with an
    // explicit false refuses that case too.
    if (system.isSymbolicLink(candidate) != std::optional<bool>(false)) {
        return false;
    }
    if (system.isApplicationRunningFrom(candidate)) {
        return false;
    }
    return verifier.isSignedByMaker(candidate);
}

} // namespace

std::optional<int32_t> BrandTransitionHelper::parseProcessId(QStringView text)
{
    const std::optional<int64_t> value =
        parseDecimal(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    return value ? std::optional<int32_t>(int32_t(*value)) : std::nullopt;
}

std::optional<int64_t> BrandTransitionHelper::parseBuildNumber(const std::optional<QString>& text)
{
    if (!text) {
        return std::nullopt;
    }
    return parseDecimal(*text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

int BrandTransitionHelper::run(const QStringList& processArguments, TransitionSystem& system,
                               const CodeSignatureVerifier& verifier)
{
    // Command line and identity.
    if (processArguments.size() < 2 || processArguments.front().isEmpty()) {
        return invalidRequest;
    }
    const QStringList args = processArguments.mid(1);
    const std::optional<int32_t> processId = parseProcessId(args.front());
    // Process 1 is the system's first process, and zero or a negative number does not identify a
    // single process.
    if (!processId || *processId < 2) {
        return invalidRequest;
    }
    // The path is made absolute and cleaned first because the bundle is found by removing exactly
    // three components; a leftover ".." would make that count wrong.
    const QString executable = QDir::cleanPath(QDir::current().absoluteFilePath(processArguments.front()));
    // Program file, "Helpers", "Contents".
    const QString source = AppBrand::parentPath(AppBrand::parentPath(AppBrand::parentPath(executable)));
    // The option counts only directly after the process identifier. Anywhere else it is passed on
    // as one of the application's own arguments.
    const bool retireLegacy = args.size() >= 2 && args.at(1) == retireLegacyArgument;

    const std::optional<BundleInfo> sourceInfo = system.bundleInfo(source);
    if (!sourceInfo || sourceInfo->identifier != AppBrand::legacyBundleIdentifier.toString() ||
        sourceInfo->name != AppBrand::name.toString()) {
        return invalidRequest;
    }
    std::optional<QString> destination = source;
    if (!retireLegacy) {
        destination = AppBrand::relocationDestination(source, sourceInfo->identifier, sourceInfo->name);
        if (!destination) {
            return invalidRequest;
        }
    }
    // No answer is accepted, as the application may already have ended. One that is found must
    // have a bundle path, and it must be this bundle.
    if (const std::optional<RunningApplication> application = system.runningApplication(*processId)) {
        if (!application->bundlePath || !isSameBundle(*application->bundlePath, source)) {
            return invalidRequest;
        }
    }

    // Wait for the application to end.
    const Date deadline = system.now() + processWaitSeconds;
    while (system.isProcessAlive(*processId)) {
        // The process is checked before the deadline, so one that ends during the last pause still
        // counts as ended.
        if (!(system.now() < deadline)) {
            return stillRunning;
        }
        system.sleep(pollSeconds);
    }

    // Nothing changes unless the bundle is the maker's.
    if (!verifier.isSignedByMaker(source)) {
        return signatureRejected;
    }

    QString launchPath = source;
    if (retireLegacy && AppBrand::lastPathComponent(source) == AppBrand::bundleName) {
        for (const QStringView legacyName : AppBrand::legacyBundleNames) {
            const QString candidate = siblingPath(source, legacyName);
            if (isRetirable(candidate, *sourceInfo, system, verifier)) {
                // A copy that cannot be trashed stays; the others are still tried.
                (void)system.moveToTrash(candidate);
            }
        }
    } else {
        // In retirement mode the destination is the bundle itself, which exists: nothing moves.
        const bool movable = !system.exists(*destination) &&
                             system.isWritableFolder(AppBrand::parentPath(source)) &&
                             system.isSymbolicLink(source) == std::optional<bool>(false);
        // When the move is not possible or fails, launchPath keeps the old location and the
        // application is reopened from there.
        if (movable && system.move(source, *destination)) {
            launchPath = *destination;
        }
    }

    // Reopen with the application's own arguments.
    QStringList arguments = args.mid(retireLegacy ? 2 : 1);
    arguments.append(skipArgument.toString());
    const bool activates = !arguments.contains(backgroundArgument.toString());
    // Shared with a completion that may arrive on another thread, even after this function returned
    // (`system` outlives it: the program ends right after).
    const auto completed = std::make_shared<std::atomic<bool>>(false);
    system.openApplication(launchPath, arguments, activates, [completed, &system](bool started) {
        if (!started) {
            system.logReopenFailure();
        }
        // Set last, so that a failure has been logged before the waiting loop can return. It is
        // set after a failure too, hence the status `reopened` in both cases.
        completed->store(true);
    });
    const Date launchDeadline = system.now() + reopenWaitSeconds;
    while (!completed->load()) {
        if (!(system.now() < launchDeadline)) {
            return reopenTimedOut;
        }
        system.sleep(pollSeconds);
    }
    return reopened;
}

} // namespace tambrel
