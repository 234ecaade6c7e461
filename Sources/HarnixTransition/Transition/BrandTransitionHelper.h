#pragma once

#include "Transition/CodeSignatureVerifier.h"
#include "Transition/TransitionSystem.h"

#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace tambrel {

// The brand-transition helper's one run. The application starts the helper from
// "<bundle>/Contents/Helpers/HarnixTransition" and exits; the helper waits for that process to
// end, checks the bundle's signature, then renames a bundle that still bears an older brand's name
// to the current one, or (with "--retire-legacy") moves older copies beside it to the Trash, and
// starts the application again with "--skip-brand-transition" added to its arguments.
//
// Command line: the application's process identifier, then "--retire-legacy" in retirement mode,
// then the application's own arguments. Nothing is moved before the signature check has passed,
// and every exit with `invalidRequest`, `stillRunning` or `signatureRejected` leaves the bundles as
// they were and reopens nothing.
namespace BrandTransitionHelper {

enum ExitStatus : int
{
    reopened = 0,          // the reopen request reported back, started or not
    invalidRequest = 2,    // bad command line, or a bundle or process that is not the application's
    stillRunning = 3,      // the application did not end within `processWaitSeconds`
    signatureRejected = 4, // the bundle's signature check failed
    reopenTimedOut = 5,    // the reopen request did not report within `reopenWaitSeconds`
};

inline constexpr double processWaitSeconds = 20;
inline constexpr double reopenWaitSeconds = 15;
inline constexpr double pollSeconds = 0.05;

// The process identifier as written by the application: an optional sign and ASCII decimal digits
// that fit 32 bits; nothing otherwise (blanks included).
[[nodiscard]] std::optional<int32_t> parseProcessId(QStringView text);
// A build number read completely as a 64-bit decimal integer; nothing otherwise.
[[nodiscard]] std::optional<int64_t> parseBuildNumber(const std::optional<QString>& text);

// Runs the helper. `processArguments` are the process's arguments, its own program path first (as
// written by its starter, made absolute against the working folder). Returns the exit status.
[[nodiscard]] int run(const QStringList& processArguments, TransitionSystem& system,
                      const CodeSignatureVerifier& verifier);

} // namespace BrandTransitionHelper
} // namespace tambrel
