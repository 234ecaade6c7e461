#pragma once

#include "Shell/BundleInfo.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace tambrel {

// What the brand transition asks of the system. LinuxBrandTransitionEnvironment answers from the
// running process and the file system; tests give their own answers. Main thread only.
class BrandTransitionEnvironment
{
public:
    virtual ~BrandTransitionEnvironment() = default;

    // The process's arguments, the program path first.
    virtual QStringList arguments() const = 0;
    virtual int64_t processId() const = 0;
    // The bundle the running program sits in; nothing when it sits in none.
    virtual std::optional<QString> runningBundlePath() const = 0;
    // The information of the bundle at `bundlePath`; nothing when it does not open as a bundle.
    virtual std::optional<BundleInfo> bundleInfo(const QString& bundlePath) const = 0;
    virtual bool isWritableFolder(const QString& path) const = 0;
    // Whether `path` itself is a symbolic link; nothing when the question cannot be answered.
    virtual std::optional<bool> isSymbolicLink(const QString& path) const = 0;
    // Whether anything (file, folder, link) exists at `path`.
    virtual bool exists(const QString& path) const = 0;
    virtual bool isExecutableFile(const QString& path) const = 0;
    // Whether an application is running from the bundle at `bundlePath`. An environment that
    // cannot tell answers true, so that nothing that might be in use is retired.
    virtual bool isRunningApplication(const QString& bundlePath) const = 0;
    // Whether the bundle's code signature is valid for the maker's designated requirement. An
    // environment that cannot check answers false.
    virtual bool hasValidSignature(const QString& bundlePath) const = 0;
    // Starts `program` as a detached child with `arguments` (argument 0 is supplied by the system),
    // the environment and standard streams inherited; whether it started.
    virtual bool launch(const QString& program, const QStringList& arguments) = 0;
};

// The Linux answers. A program sits in a bundle when its executable is
// "<folder>.app/Contents/MacOS/<program>"; the bundle's information is read from the string values
// of "Contents/Info.plist". Linux keeps no list of running applications by bundle and has no code
// signatures of this kind: isRunningApplication answers true and hasValidSignature false, so no
// legacy copy is ever retired on Linux.
class LinuxBrandTransitionEnvironment final : public BrandTransitionEnvironment
{
public:
    // `arguments`: the process's arguments, the program path first (the transition runs before
    // any application object could supply them).
    explicit LinuxBrandTransitionEnvironment(QStringList arguments) : m_arguments(std::move(arguments)) {}

    QStringList arguments() const override;
    int64_t processId() const override;
    std::optional<QString> runningBundlePath() const override;
    std::optional<BundleInfo> bundleInfo(const QString& bundlePath) const override;
    bool isWritableFolder(const QString& path) const override;
    std::optional<bool> isSymbolicLink(const QString& path) const override;
    bool exists(const QString& path) const override;
    bool isExecutableFile(const QString& path) const override;
    bool isRunningApplication(const QString& bundlePath) const override;
    bool hasValidSignature(const QString& bundlePath) const override;
    bool launch(const QString& program, const QStringList& arguments) override;

    // The bundle holding an executable at `executablePath`, by the shape above; nothing otherwise.
    [[nodiscard]] static std::optional<QString> bundleForExecutable(const QString& executablePath);
    // The string values of a property-list document's top-level dictionary, by key.
    [[nodiscard]] static BundleInfo parseInfoPlist(const QByteArray& document);

private:
    QStringList m_arguments;
};

// The decision, taken first thing at start, whether the application should hand over to the
// brand-transition helper: to move its bundle to the current brand's name, or to retire older
// copies beside it. Keeps no state. Main thread only.
namespace BrandTransition {

inline constexpr QStringView skipArgument = u"--skip-brand-transition";
inline constexpr QStringView retireLegacyArgument = u"--retire-legacy";
// The helper program inside the running bundle.
inline constexpr QStringView helperRelativePath = u"Contents/Helpers/HarnixTransition";

// The helper's arguments after its program path: the process identifier in decimal, then
// "--retire-legacy" in retirement mode, then the application's own arguments (without its program
// path), unchanged and in order.
[[nodiscard]] QStringList helperArguments(int64_t processId, bool retireLegacy,
                                          const QStringList& applicationArguments);

// Whether a build number reads completely as a decimal integer (optional sign, ASCII digits, 64
// bits); nothing otherwise ("1.2.3", "", " 7").
[[nodiscard]] std::optional<int64_t> buildNumber(const std::optional<QString>& version);

// True when the helper was started: the application must then end at once. Every unmet condition
// and a failed launch answer false, silently.
[[nodiscard]] bool startIfNeeded(BrandTransitionEnvironment& environment);
// The same with the answers of the running Linux system; `argc` and `argv` as given to main.
[[nodiscard]] bool startIfNeeded(int argc, const char* const* argv);

} // namespace BrandTransition
} // namespace tambrel
