/*
 * Decides at process start whether to launch the helper inside the running bundle, so that the
 * caller ends this run. Every question about the system goes through the environment object, and
 * the tests run in sequence: arguments, bundle information, older copies, then the file system and
 * the signature, with the first unmet one answering false. Moving and retiring exclude each other,
 * since older copies are looked for only when there is no destination. The Linux answers call
 * every bundle running and no signature valid, so with them both ways end without a launch.
 */
#include "Shell/BrandTransition.h"

#include "Shell/AppBrand.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace tambrel {
namespace {

// A folder that already ends in a slash gets no second one: "/" and "A.app" give "/A.app", "/opt"
// and "A.app" give "/opt/A.app".
QString childPath(const QString& folder, QStringView name)
{
    return (folder.endsWith(u'/') ? folder : folder + u'/') + name.toString();
}

// A copy counts as retirable only when every test passes; an unreadable bundle, a missing field or
// an unanswered question counts against it, so doubt leaves the copy in place.
bool isRetirableLegacy(const QString& candidate, const QString& current,
                       const BrandTransitionEnvironment& env)
{
    const std::optional<BundleInfo> candidateInfo = env.bundleInfo(candidate);
    const std::optional<BundleInfo> currentInfo = env.bundleInfo(current);
    if (!candidateInfo || !currentInfo) {
        return false;
    }
    if (candidateInfo->identifier != AppBrand::legacyBundleIdentifier.toString()) {
        return false;
    }
    if (candidateInfo->distribution != QStringLiteral("direct")) {
        return false;
    }
    // The copy must be strictly older, and both numbers must parse. Against a current build of 42,
    // a copy with 41 goes on to the next test, while 42, 43 or "4.1" end here.
    const std::optional<int64_t> candidateBuild = BrandTransition::buildNumber(candidateInfo->version);
    const std::optional<int64_t> currentBuild = BrandTransition::buildNumber(currentInfo->version);
    if (!candidateBuild || !currentBuild || *candidateBuild >= *currentBuild) {
        return false;
    }
    if (env.isRunningApplication(candidate)) {
        return false;
    }
    // Comparing with an optional that holds false refuses both a link and a question without an
    // answer; testing the value alone would have to handle the empty case separately.
    if (env.isSymbolicLink(candidate) != std::optional<bool>(false)) {
        return false;
    }
    return env.hasValidSignature(candidate);
}

} // namespace

// The order is fixed: for process 4711 in retirement mode with the application argument "--x" the
// list is "4711", "--retire-legacy", "--x". Without retirement the application's arguments follow
// the number directly.
QStringList BrandTransition::helperArguments(int64_t processId, bool retireLegacy,
                                             const QStringList& applicationArguments)
{
    QStringList arguments{QString::number(processId)};
    if (retireLegacy) {
        arguments.append(retireLegacyArgument.toString());
    }
    arguments.append(applicationArguments);
    return arguments;
}

std::optional<int64_t> BrandTransition::buildNumber(const std::optional<QString>& version)
{
    if (!version || version->isEmpty()) {
        return std::nullopt;
    }
    // The view points into the string held by `version`, so the sign can be cut off without a
    // copy. A sign with nothing after it is refused below.
    QStringView text = *version;
    bool negative = false;
    if (text.front() == u'+' || text.front() == u'-') {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty()) {
        return std::nullopt;
    }
    // The digits are gathered unsigned because the smallest 64-bit integer has a magnitude one
    // greater than the largest; `limit` allows that extra one only after a minus sign.
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    for (QChar c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const uint64_t digit = c.unicode() - u'0';
        // Tested before multiplying, so that nothing overflows. With the positive limit
        // 9223372036854775807 and 922337203685477580 read so far, a 7 still fits, but an 8 lowers
        // the quotient to 922337203685477579 and is refused.
        if (magnitude > (limit - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    // The smallest integer is returned by name, as its magnitude does not fit in int64_t and could
    // not be converted first and negated afterwards.
    if (negative) {
        return magnitude == uint64_t(std::numeric_limits<int64_t>::max()) + 1
                   ? std::numeric_limits<int64_t>::min()
                   : -int64_t(magnitude);
    }
    return int64_t(magnitude);
}

bool BrandTransition::startIfNeeded(BrandTransitionEnvironment& env)
{
    const QStringList arguments = env.arguments();
    // 1. A reopened application never starts another transition.
    if (arguments.contains(skipArgument.toString())) {
        return false;
    }
    // 2.
    const std::optional<QString> bundle = env.runningBundlePath();
    if (!bundle) {
        return false;
    }
    // A bundle whose information cannot be read goes on with no identifier and no name; the
    // retirement branch then cannot be entered, because an absent identifier equals no string.
    const std::optional<BundleInfo> info = env.bundleInfo(*bundle);
    const std::optional<QString> identifier = info ? info->identifier : std::nullopt;
    const std::optional<QString> name = info ? info->name : std::nullopt;

    // 3. Relocation to the current name.
    const std::optional<QString> destination = AppBrand::relocationDestination(*bundle, identifier, name);

    // 4. Retirement of older copies beside a bundle that already bears the current name.
    bool retire = false;
    const QString parent = AppBrand::parentPath(*bundle);
    if (!destination && AppBrand::lastPathComponent(*bundle) == AppBrand::bundleName &&
        identifier == AppBrand::legacyBundleIdentifier.toString()) {
        // One qualifying copy is enough, as the helper is passed only a flag and no path.
        for (QStringView legacyName : AppBrand::legacyBundleNames) {
            if (isRetirableLegacy(childPath(parent, legacyName), *bundle, env)) {
                retire = true;
                break;
            }
        }
    }
    // 5.
    if (!destination && !retire) {
        return false;
    }
    // 6 to 9: preconditions of the move.
    if (!env.isWritableFolder(parent)) {
        return false;
    }
    // As with the older copies, a link and an unanswerable question both stop the transition.
    if (env.isSymbolicLink(*bundle) != std::optional<bool>(false)) {
        return false;
    }
    if (destination && env.exists(*destination)) {
        return false;
    }
    const QString helper = childPath(*bundle, helperRelativePath);
    if (!env.isExecutableFile(helper)) {
        return false;
    }
    // The helper checks the signature of the bundle it is to move and, when that fails, exits
    // without moving it or reopening the application: starting it then would only end this
    // run. Where signatures cannot be checked (Linux) the application simply starts.
    if (destination && !env.hasValidSignature(*bundle)) {
        return false;
    }
    // 10 and 11.
    return env.launch(helper, helperArguments(env.processId(), retire, arguments.mid(1)));
}

bool BrandTransition::startIfNeeded(int argc, const char* const* argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    LinuxBrandTransitionEnvironment environment(std::move(arguments));
    return startIfNeeded(environment);
}

QStringList LinuxBrandTransitionEnvironment::arguments() const
{
    return m_arguments;
}

int64_t LinuxBrandTransitionEnvironment::processId() const
{
    return ::getpid();
}

std::optional<QString> LinuxBrandTransitionEnvironment::bundleForExecutable(const QString& executablePath)
{
    return BundleInfo::bundleForExecutable(executablePath);
}

std::optional<QString> LinuxBrandTransitionEnvironment::runningBundlePath() const
{
    // The kernel's own link names the executable without needing an application object or trusting
    // argument 0. An unreadable link gives an empty string, hence no bundle.
    const QString executable = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (executable.isEmpty()) {
        return std::nullopt;
    }
    return bundleForExecutable(executable);
}

BundleInfo LinuxBrandTransitionEnvironment::parseInfoPlist(const QByteArray& document)
{
    return BundleInfo::parseInfoPlist(document);
}

std::optional<BundleInfo> LinuxBrandTransitionEnvironment::bundleInfo(const QString& bundlePath) const
{
    return BundleInfo::read(bundlePath);
}

bool LinuxBrandTransitionEnvironment::isWritableFolder(const QString& path) const
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

std::optional<bool> LinuxBrandTransitionEnvironment::isSymbolicLink(const QString& path) const
{
    // lstat looks at the path itself, where stat would follow a link and never report one. A
    // failure, such as nothing being there, is "no answer" rather than "not a link".
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        return std::nullopt;
    }
    return S_ISLNK(st.st_mode);
}

bool LinuxBrandTransitionEnvironment::exists(const QString& path) const
{
    // A link whose target is gone still counts as existing, because lstat does not follow it; a
    // destination occupied by such a link therefore blocks the move.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool LinuxBrandTransitionEnvironment::isExecutableFile(const QString& path) const
{
    const QFileInfo info(path);
    // The file test is needed beside the permission test, as folders usually carry the execute
    // permission too.
    return info.isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

bool LinuxBrandTransitionEnvironment::isRunningApplication(const QString&) const
{
    return true;
}

bool LinuxBrandTransitionEnvironment::hasValidSignature(const QString&) const
{
    return false;
}

bool LinuxBrandTransitionEnvironment::launch(const QString& program, const QStringList& arguments)
{
    return QProcess::startDetached(program, arguments);
}

} // namespace tambrel
